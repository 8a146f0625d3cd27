// Takes screenshots of the built page for a look by eye: the main view with rows of every colour,
// the settings modal, the notices with the confirmation dialog, the board and a target's detail. They land in
// test-results/screenshots (ignored by git), or in the folder given as the first argument.
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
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
  const batch = async (time, lines) => {
    await t.emit('batchStart');
    for (const line of lines) await t.emit('newLog', line.replaceAll('T', time));
    await t.emit('batchComplete');
  };
  await batch('09:58:01', [
    'T UP 0.231s 48KB/s Srv001 www.debian.org OK',
    'T UP 0.412s 112KB/s Srv002 www.kernel.org OK',
    'T SLOW 2.734s 5KB/s Srv003 status.example.org Slow response (threshold 2s)',
  ]);
  await batch('09:59:01', [
    'T UP 0.198s 48KB/s Srv001 www.debian.org OK',
    'T DOWN 10.001s 0KB/s Srv002 www.kernel.org Get "https://www.kernel.org": context deadline exceeded',
    'T SLOW 2.120s 5KB/s Srv003 status.example.org Slow response',
    'T DOWN 0.052s 0KB/s Srv004 <b>api</b> & "tools" Expected text not found: <title>',
  ]);
  await t.emit('batchStart');
  await t.emit('newLog', '10:00:01 UP 0.205s 48KB/s Srv001 www.debian.org OK');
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
  await views.close();
  console.log(`screenshots in ${out}`);
} finally {
  await suite.close();
}
