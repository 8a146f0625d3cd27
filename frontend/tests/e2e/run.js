// SPDX-License-Identifier: GPL-3.0-or-later
// Builds the page and runs the browser tests against the built files, one test file at a time
// (each starts its own Chromium; the machine is small). Exits non-zero when a test fails.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { buildPage } from './harness.js';

const frontend = fileURLToPath(new URL('../../', import.meta.url));
const here = fileURLToPath(new URL('./', import.meta.url));

await buildPage();

const files = readdirSync(here)
  .filter((name) => name.endsWith('.test.js'))
  .sort()
  .map((name) => here + name);
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...process.argv.slice(2), ...files], {
  stdio: 'inherit',
  cwd: frontend,
});
process.exit(result.status ?? 1);
