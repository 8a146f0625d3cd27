// SPDX-License-Identifier: GPL-3.0-or-later
// What the page ships from npm is credited in data/credits.json, the file the About dialog, the
// Debian copyright file and THIRD_PARTY.md are all made from: every package the page build bundles
// and every runtime dependency the lockfile resolves, at that version and under that licence.
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { describe, expect, it } from 'vitest';
import credits from '../../../data/credits.json';

const frontendDir = fileURLToPath(new URL('../../', import.meta.url));
const lockfile = JSON.parse(readFileSync(join(frontendDir, 'package-lock.json'), 'utf8'));
const credited = new Map(credits.thirdParty.filter((piece) => piece.npm).map((piece) => [piece.npm, piece]));

// The packages npm installs for running the page, not for building or testing it: every lockfile
// entry not marked dev (or devOptional: wanted only through a dev tool), with what it resolved to.
function runtimePackages(lock) {
  const found = new Map();
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (path === '' || entry.dev || entry.devOptional || entry.link) continue;
    const name = path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length);
    found.set(name, { version: entry.version, license: entry.license });
  }
  return found;
}

// The npm package a bundled file came from, and its folder, after the file's last node_modules.
function packageOf(file) {
  const parts = file.split(/[\\/]/);
  const at = parts.lastIndexOf('node_modules');
  if (at < 0 || at + 1 >= parts.length) return null;
  const length = parts[at + 1].startsWith('@') ? 2 : 1;
  return { name: parts.slice(at + 1, at + 1 + length).join('/'), folder: parts.slice(0, at + 1 + length).join('/') };
}

// What the page build really puts in the page: the modules of its scripts, and the files its
// other assets (the style sheet's font) were copied from.
async function bundledPackages() {
  const files = [];
  await build({
    root: frontendDir,
    logLevel: 'silent',
    build: { write: false },
    plugins: [
      {
        name: 'bundled-files',
        generateBundle(_options, bundle) {
          for (const item of Object.values(bundle)) {
            files.push(...(item.type === 'chunk' ? item.moduleIds : (item.originalFileNames ?? [])));
          }
        },
      },
    ],
  });
  const packages = new Map();
  // An asset's file is named from the page's folder.
  for (const file of files) {
    const found = packageOf(resolve(frontendDir, file));
    if (found) packages.set(found.name, found.folder);
  }
  return packages;
}

describe('runtime packages of a lockfile', () => {
  it('are its entries not marked dev, scoped and nested ones by their own name', () => {
    const lock = {
      packages: {
        '': { name: 'page', dependencies: { a: '^1.0.0' } },
        'node_modules/a': { version: '1.2.0', license: 'MIT' },
        'node_modules/@scope/font': { version: '5.0.0', license: 'OFL-1.1' },
        'node_modules/a/node_modules/b': { version: '0.1.0', license: 'ISC' },
        'node_modules/opt': { version: '2.0.0', license: 'MIT', optional: true },
        'node_modules/vite': { version: '8.0.0', license: 'MIT', dev: true },
        'node_modules/fsevents': { version: '2.3.3', license: 'MIT', devOptional: true },
      },
    };
    expect(Object.fromEntries(runtimePackages(lock))).toEqual({
      a: { version: '1.2.0', license: 'MIT' },
      '@scope/font': { version: '5.0.0', license: 'OFL-1.1' },
      b: { version: '0.1.0', license: 'ISC' },
      opt: { version: '2.0.0', license: 'MIT' },
    });
  });
});

describe('credits of the page', () => {
  const runtime = runtimePackages(lockfile);

  it('name every runtime dependency at the version and licence the lockfile resolves, and nothing more', () => {
    for (const [name, { version, license }] of runtime) {
      const piece = credited.get(name);
      expect(piece, `${name} ships with the page but data/credits.json does not credit it`).toBeDefined();
      expect([piece.version, piece.license], `data/credits.json credits ${name} at another version or licence`).toEqual([
        version,
        license,
      ]);
    }
    for (const name of credited.keys()) {
      expect(runtime.has(name), `data/credits.json credits ${name}, which the page no longer depends on`).toBe(true);
    }
    for (const piece of credits.thirdParty) {
      expect(credits.licenses[piece.license]?.title, `${piece.name}'s licence ${piece.license} is not described`).toBeTruthy();
    }
  });

  it('name every package the page build bundles, at the version it resolves', { timeout: 180_000 }, async () => {
    const bundled = await bundledPackages();
    // The chart and the font at least: a build that bundled nothing from npm would prove nothing.
    expect([...bundled.keys()]).toEqual(expect.arrayContaining(['uplot', '@fontsource/nunito']));
    for (const [name, folder] of bundled) {
      expect(runtime.has(name), `the page bundles ${name}, which package.json lists only for development`).toBe(true);
      const piece = credited.get(name);
      expect(piece, `${name} is bundled into the page but data/credits.json does not credit it`).toBeDefined();
      const { version } = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
      expect(piece.version, `the page bundles ${name} ${version}`).toBe(version);
    }
  });

  it("carry each package's own copyright lines", () => {
    for (const [name, piece] of credited) {
      const licenceFile = ['LICENSE', 'LICENSE.md', 'LICENSE.txt', 'OFL.txt']
        .map((file) => join(frontendDir, 'node_modules', name, file))
        .find((path) => existsSync(path));
      expect(licenceFile, `${name} ships no licence file`).toBeDefined();
      const text = readFileSync(licenceFile, 'utf8');
      for (const line of piece.copyright) expect(text, `${name}'s licence file`).toContain(line);
    }
  });
});
