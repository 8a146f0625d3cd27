// SPDX-License-Identifier: GPL-3.0-or-later
// Takes screenshots of the built page for a look by eye: the main view with rows of every colour,
// the settings modal, the notices with the confirmation dialog, the board and a target's detail in
// each scheme, and the detail of a target watched for an hour. They land in test-results/screenshots
// (ignored by git), or in the folder given as the first argument.
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkOf } from './fakeShell.js';
import { DEFAULT_CONFIG, buildPage, startSuite } from './harness.js';
import { boardOf, historyOf } from './historyFixtures.js';

const frontend = fileURLToPath(new URL('../../', import.meta.url));
const out = resolve(process.argv[2] || `${frontend}test-results/screenshots`);
mkdirSync(out, { recursive: true });
await buildPage();

const suite = await startSuite();
try {
  const t = await suite.open({ clock: true });
  const { page } = t;
  await t.emit('settingsLoaded', JSON.parse(DEFAULT_CONFIG).settings);
  const KB = 1024;
  const debian = { labelServer: 'Srv001', labelName: 'www.debian.org', bodyBytes: 48 * KB, message: 'OK' };
  const kernel = { labelServer: 'Srv002', labelName: 'www.kernel.org' };
  const status = { labelServer: 'Srv003', labelName: 'status.example.org', bodyBytes: 5 * KB };
  const batch = async (time, checks) => {
    await t.emit('batchStart');
    for (const fields of checks) await t.check(checkOf({ time, ...fields }));
    await t.emit('batchComplete');
  };
  await batch('09:58:01', [
    { ...debian, seconds: 0.231 },
    { ...kernel, seconds: 0.412, bodyBytes: 112 * KB, message: 'OK' },
    { ...status, status: 'SLOW', seconds: 2.734, message: 'Slow response (threshold 2s)' },
  ]);
  await batch('09:59:01', [
    { ...debian, seconds: 0.198 },
    { ...kernel, status: 'DOWN', seconds: 10.001, bodyBytes: 0, message: 'Get "https://www.kernel.org": context deadline exceeded' },
    { ...status, status: 'SLOW', seconds: 2.12, message: 'Slow response' },
    { status: 'DOWN', seconds: 0.052, bodyBytes: 0, labelServer: 'Srv004', labelName: '<b>api</b>', message: '& "tools" Expected text not found: <title>' },
  ]);
  await t.emit('batchStart');
  await t.check(checkOf({ ...debian, time: '10:00:01', seconds: 0.205 }));
  await page.clock.runFor(7000);
  await page.screenshot({ path: `${out}/main.png` });
  await page.locator('.log-area').evaluate((area) => area.scrollTo(area.scrollWidth, 0));
  await page.screenshot({ path: `${out}/main-scrolled.png` });
  await page.locator('.log-area').evaluate((area) => area.scrollTo(0, 0));

  await page.click('#config-btn');
  await page.locator('#config-modal').waitFor({ state: 'visible' });
  await page.screenshot({ path: `${out}/settings.png` });
  await page.locator('.config-body').evaluate((body) => body.scrollTo(0, body.scrollHeight));
  await page.screenshot({ path: `${out}/settings-bottom.png` });

  await page.click('#cfg-reset');
  await page.click('#custom-confirm-overlay .confirm-cancel');
  await page.click('#cfg-reset');
  await page.clock.runFor(20);
  await page.screenshot({ path: `${out}/confirm.png` });
  await page.keyboard.press('Escape');
  await page.click('#cfg-cancel');
  await page.evaluate(async () => {
    const notices = await import('/src/notices.js');
    notices.showStatusToast('Backing up existing config...');
    notices.showStatusToast('Configuration refreshed <b>as text</b>');
  });
  await page.clock.runFor(20);
  await page.mouse.move(0, 0);
  await page.waitForTimeout(400); // the slide into place runs on the real clock
  await page.screenshot({ path: `${out}/notices.png` });
  await t.close();

  const now = Date.parse('2026-10-25T12:00:00Z');
  const views = await suite.open({
    timezoneId: 'Europe/Berlin',
    shell: { board: boardOf(40, now), history: historyOf({ from: now - 7 * 86_400_000, to: now, count: 672 }) },
  });
  await views.emit('settingsLoaded', JSON.parse(DEFAULT_CONFIG).settings);
  await views.emit('summary', { down: 6, slow: 7, up: 27, title: 'Tallowick — 6 DOWN' });
  await views.page.click('#view-board');
  await views.settle();
  await views.page.screenshot({ path: `${out}/board.png` });
  await views.page.click('#board-rows .board-row:nth-child(4)');
  await views.page.click('[data-period="week"]');
  await views.page.locator('#detail-chart canvas').waitFor();
  await views.page.screenshot({ path: `${out}/detail.png` });
  await views.page.emulateMedia({ colorScheme: 'dark' });
  await views.page.waitForFunction(() => JSON.parse(document.querySelector('#detail-chart').dataset.palette ?? '{}').background === '#111827');
  await views.page.screenshot({ path: `${out}/detail-dark.png` });
  await views.page.click('#view-board');
  await views.settle();
  await views.page.screenshot({ path: `${out}/board-dark.png` });
  await views.close();

  // A target watched for an hour, its checks a minute apart, shown over 24 hours.
  const started = Date.now() - 3600_000;
  const young = boardOf(1, Date.now());
  young.targets[0].firstAt = started;
  const buckets = [];
  for (let m = 0; m < 60; m++) {
    const median = 0.18 + 0.04 * Math.sin(m / 4);
    buckets.push({ t: started + m * 60_000, checks: 1, down: m >= 40 && m < 44 ? 1 : 0, slow: 0, min: m >= 40 && m < 44 ? null : median, median: m >= 40 && m < 44 ? null : median, max: m >= 40 && m < 44 ? null : median });
  }
  const hour = await suite.open({ shell: { board: young, history: { bucketMs: 5000, buckets, incidents: [{ start: started + 40 * 60_000, end: started + 44 * 60_000, message: 'connection refused' }], mails: [], firstAt: started } } });
  await hour.emit('settingsLoaded', JSON.parse(DEFAULT_CONFIG).settings);
  await hour.page.click('#view-board');
  await hour.settle();
  await hour.page.click('#board-rows .board-row:nth-child(1)');
  await hour.page.locator('#detail-chart canvas').waitFor();
  await hour.page.screenshot({ path: `${out}/detail-hour.png` });
  await hour.close();
  console.log(`screenshots in ${out}`);
} finally {
  await suite.close();
}
