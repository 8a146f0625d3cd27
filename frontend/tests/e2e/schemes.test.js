// SPDX-License-Identifier: GPL-3.0-or-later
// Both schemes, measured: every text at 4.5:1 against what lies under it, every stripe, sign,
// swatch and chart line at 3:1, and rows of each status told apart by hue and by a stripe. A
// screenshot of the board and of a detail in each scheme is kept in data/screenshots for
// a look by eye; nothing is compared with it.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { checkOf } from './fakeShell.js';
import { contrastRatio } from '../../src/contrast.js';
import { hue, hueDistance, measure, measureChart } from './contrastTable.js';
import { DEFAULT_CONFIG, startSuite } from './harness.js';
import { boardOf, historyOf } from './historyFixtures.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const SETTINGS = JSON.parse(DEFAULT_CONFIG).settings;
const SHOTS = fileURLToPath(new URL('../../../data/screenshots/', import.meta.url));
const HOUR = 3600_000;

const LOG_TABLE = [
  { selector: '#countdown' },
  { selector: '.top-actions button' },
  { selector: '#summary-line' },
  { selector: '.summary-part' },
  { selector: '.summary-part', kind: 'sign' },
  { selector: '.summary-offline' },
  { selector: '.log-row' },
  { selector: '.log-row.log-up, .log-row.log-slow, .log-row.log-down', kind: 'stripe' },
  { selector: '#version-label' },
];

const BOARD_TABLE = [
  { selector: '.board-head span' },
  { selector: '.board-head [aria-sort] .board-sort', kind: 'sign' },
  { selector: '.board-mark' },
  { selector: '.board-mark', kind: 'sign' },
  { selector: '.board-name' },
  { selector: '.board-reason' },
  { selector: '.board-server' },
  { selector: '.board-note' },
  { selector: '.board-cert:not([hidden])' },
  { selector: '.board-seconds' },
  { selector: '.board-uptime' },
  { selector: '.uptime-span' },
  { selector: '.board-since' },
  { selector: '.board-pause', kind: 'sign' },
  { selector: '.board-mute', kind: 'sign' },
  { selector: '.board-row:not(.tone-none)', kind: 'stripe' },
  { selector: '.board-spark', kind: 'sign' },
];

const DETAIL_TABLE = [
  { selector: '.detail-area .board-mark' },
  { selector: '.detail-area .board-mark', kind: 'sign' },
  { selector: '#detail-name' },
  { selector: '#detail-server' },
  { selector: '#detail-url' },
  { selector: '.detail-area button' },
  { selector: '#detail-mute', kind: 'sign' },
  { selector: '.detail-key' },
  { selector: '.band-swatch', kind: 'box' },
  { selector: '#detail-start' },
  { selector: '.detail-rule' },
  { selector: '.detail-area h4' },
  { selector: '.detail-table th' },
  { selector: '.detail-table td' },
  { selector: '.detail-table .ongoing' },
  { selector: '.detail-table .mail-sent' },
  { selector: '.detail-table .mail-failed' },
  { selector: '.u-legend th' },
  { selector: '.u-legend td' },
];

// The board: every status, a paused row, notes, a muted bell and certificates of every band.
function boardOfEveryKind(now) {
  const board = boardOf(8, now); // UP, UP, SLOW, DOWN, UP, UP, UP, SLOW
  const at = (n, fields) => {
    board.targets[n] = { ...board.targets[n], ...fields };
  };
  at(0, { cert: { notAfter: now + 40 * 24 * HOUR, daysLeft: 40, subject: 'CN=a', issuer: 'CN=CA', readAt: now } });
  at(2, { cert: { notAfter: now + 12 * 24 * HOUR, daysLeft: 12, subject: 'CN=b', issuer: 'CN=CA', readAt: now } });
  at(3, { confirming: { count: 2, of: 3 }, cert: { notAfter: now + 3 * 24 * HOUR, daysLeft: 3, subject: 'CN=c', issuer: 'CN=CA', readAt: now } });
  at(4, { silence: { kind: 'muted', until: now + HOUR } });
  at(5, { paused: true, pausedAt: now - HOUR });
  at(6, { status: null, lastSeconds: null, since: null });
  // Watched for three hours: its uptimes say over how long.
  at(7, { firstAt: now - 3 * HOUR });
  return board;
}

async function fillLog(t) {
  await t.emit('settingsLoaded', SETTINGS);
  await t.emit('summary', { down: 1, slow: 1, up: 2, paused: 1, offline: true });
  await t.emit('batchStart');
  await t.check(checkOf({ time: '10:00:01', seconds: 0.231, labelName: 'www.debian.org' }));
  await t.check(checkOf({ time: '10:00:02', status: 'SLOW', seconds: 2.734, labelName: 'status.example.org', message: 'Slow response' }));
  await t.check(checkOf({ time: '10:00:03', status: 'DOWN', seconds: 10.001, bodyBytes: 0, labelName: 'www.kernel.org', message: 'timeout' }));
  await t.emit('newLog', 'a line of another shape');
  await t.emit('batchComplete');
}

// The pairs below their minimum, one line each: what, where, how much, in which colours.
const low = (rows) =>
  rows
    .filter((row) => row.missing || row.ratio < row.min)
    .map((row) => `${row.selector} ${row.kind} "${row.text ?? ''}" ${row.missing ? 'missing' : `${row.ratio.toFixed(2)} < ${row.min}: ${row.ink} on ${row.under ?? ''}`}`);
const worst = (rows) => rows.reduce((a, b) => (b.ratio < a.ratio ? b : a));

describe('both schemes', () => {
  for (const scheme of ['light', 'dark']) {
    it(`${scheme}: text 4.5:1, lines and marks 3:1, status rows apart by hue and stripe`, async () => {
      const now = Date.now();
      const board = boardOfEveryKind(now);
      // A history of six hours, so the detail says where it starts.
      const history = { ...historyOf({ from: now - 24 * HOUR, to: now }), firstAt: now - 6 * HOUR };
      await suite.run({ viewport: { width: 900, height: 900 }, shell: { board, history } }, async (t) => {
        const { page } = t;
        await page.emulateMedia({ colorScheme: scheme });
        const measured = await measure(page, [{ selector: '#init-msg' }]);
        await fillLog(t);
        await page.evaluate(async () => {
          const notices = await import('/src/notices.js');
          notices.showStatusToast('Mail sent: DOWN www.kernel.org', 60_000);
        });
        measured.push(...(await measure(page, [...LOG_TABLE, { selector: '.status-toast-item' }])));
        await page.keyboard.press('Control+f');
        await page.keyboard.type('kernel');
        measured.push(...(await measure(page, [{ selector: '#filter-input' }, { selector: '#filter-close', kind: 'sign' }])));
        await page.locator('#filter-close').dispatchEvent('click');
        assert.equal(await page.locator('#filter-bar').isVisible(), false);

        await page.locator('#view-board').dispatchEvent('click'); // the notice lies over it
        await t.settle();
        measured.push(...(await measure(page, BOARD_TABLE)));
        // UP, SLOW and DOWN rows differ in hue, and each carries its stripe (measured above).
        const tints = await page.evaluate(() =>
          ['up', 'slow', 'down'].map((tone) => {
            const row = document.querySelector(`.board-row.tone-${tone}`);
            return getComputedStyle(row).backgroundColor.match(/\d+/g).slice(0, 3).map(Number);
          }),
        );
        for (const [a, b] of [[0, 1], [1, 2], [0, 2]]) {
          const apart = hueDistance(hue(tints[a]), hue(tints[b]));
          assert.ok(apart >= 30 || contrastRatio(tints[a], tints[b]) >= 3, `${scheme} rows ${a} and ${b}: ${apart}° apart`);
        }
        mkdirSync(SHOTS, { recursive: true });
        await page.screenshot({ path: `${SHOTS}board-${scheme}.png` });
        // A count pressed, the board showing its status only; a filter that leaves no row.
        await page.locator('#summary-line .summary-part.tone-down').dispatchEvent('click');
        measured.push(
          ...(await measure(page, [
            { selector: '.summary-part[aria-pressed="true"]' },
            { selector: '.summary-part[aria-pressed="true"]', kind: 'sign' },
            { selector: '.board-filter-note span' },
            { selector: '.board-filter-note button' },
          ])),
        );
        await page.locator('.board-filter-note button').dispatchEvent('click');
        await page.keyboard.press('Control+f');
        await page.keyboard.type('no such target');
        measured.push(...(await measure(page, [{ selector: '.board-nomatch' }])));
        await page.locator('#filter-close').dispatchEvent('click');

        await page.click('#board-rows .board-row:nth-child(4) .board-name');
        await t.settle();
        await page.locator('#detail-chart canvas').waitFor();
        measured.push(...(await measure(page, DETAIL_TABLE)));
        const chart = await measureChart(page);
        measured.push(...chart.rows);
        await page.screenshot({ path: `${SHOTS}detail-${scheme}.png`, fullPage: true });

        assert.deepEqual(low(measured), []);
        // The chart was measured against the scheme's own background.
        assert.equal(chart.under.join(), scheme === 'dark' ? '17,24,39' : '255,255,255');
        // The margins, for whoever tunes the colours next.
        for (const [what, rows] of [['text', measured.filter((r) => r.min === 4.5)], ['lines and marks', measured.filter((r) => r.min === 3)]]) {
          const least = worst(rows);
          console.log(`${scheme} ${what}: ${rows.length} pairs, worst ${least.ratio.toFixed(2)}:1 (${least.selector} ${least.kind} "${least.text ?? ''}")`);
        }
        assert.deepEqual(t.pageErrors, []);
      });
    });
  }

  // The settings with a failed load told, messages of both kinds, a target card, About and the
  // confirmation box.
  const EDITOR_TABLE = [
    { selector: '.config-header h2' },
    { selector: '.config-footer button' },
    { selector: '.config-body h4' },
    { selector: '.config-card label' },
    { selector: '.target-item label' },
    { selector: '.config-body input[type=text]' },
    { selector: '.config-body input[type=number]' },
    { selector: '.remove-target' },
    { selector: '#cfg-add-target' },
    { selector: '.field-msg.error' },
    { selector: '.field-msg.warning' },
    { selector: '.field-note' },
    { selector: '#cfg-test-mail' },
    { selector: '.history-state' },
    { selector: '.load-warning' },
    { selector: '#config-banner' },
  ];
  const DIALOG_TABLE = [
    { selector: '.about-box h2' },
    { selector: '.about-version' },
    { selector: '.about-text' },
    { selector: '.about-paths dt' },
    { selector: '.about-paths dd' },
    { selector: '.about-box button' },
  ];

  for (const scheme of ['light', 'dark']) {
    it(`${scheme}: the settings, About and the confirmation box read at 4.5:1`, async () => {
      const historyInfo = { path: '/x/history.db', sizeBytes: 1234, state: 'paused', text: 'paused: the history file is in use', dropped: 0 };
      await suite.run({ viewport: { width: 900, height: 900 }, shell: { historyInfo } }, async (t) => {
        const { page } = t;
        await page.emulateMedia({ colorScheme: scheme });
        await t.emit('settingsLoaded', { ...SETTINGS, configError: 'Could not load config: syntax error' });
        await page.click('#config-btn');
        await page.locator('#config-modal').waitFor({ state: 'visible' });
        await t.settle();
        await page.fill('#cfg-interval', '0');
        await page.fill('#cfg-smtp-port', '465');
        await page.check('#cfg-smtp-none');
        const measured = await measure(page, EDITOR_TABLE);
        await page.click('#cfg-about');
        await t.settle();
        measured.push(...(await measure(page, DIALOG_TABLE)));
        await page.click('#about-close');
        await page.click('#cfg-reset');
        measured.push(...(await measure(page, [{ selector: '.confirm-message' }, { selector: '.confirm-buttons button' }])));
        assert.deepEqual(low(measured), []);
        const least = worst(measured);
        console.log(`${scheme} settings text: ${measured.length} pairs, worst ${least.ratio.toFixed(2)}:1 (${least.selector} "${least.text}")`);
      });
    });
  }

  it('draws the chart again in the other scheme when the scheme changes', async () => {
    const now = Date.now();
    const board = boardOfEveryKind(now);
    const history = historyOf({ from: now - 24 * HOUR, to: now });
    await suite.run({ shell: { board, history } }, async (t) => {
      const { page } = t;
      await page.emulateMedia({ colorScheme: 'light' });
      await t.emit('settingsLoaded', SETTINGS);
      await page.click('#view-board');
      await t.settle();
      await page.click('#board-rows .board-row:nth-child(4) .board-name');
      await t.settle();
      await page.locator('#detail-chart canvas').waitFor();
      const before = (await measureChart(page)).background;
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => JSON.parse(document.querySelector('#detail-chart').dataset.palette ?? '{}').background === '#111827');
      assert.equal(before, '#ffffff');
      assert.deepEqual(low((await measureChart(page)).rows), []);
    });
  });
});
