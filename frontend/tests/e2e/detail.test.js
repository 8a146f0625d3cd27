// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_CONFIG, startSuite } from './harness.js';
import { boardTarget } from './historyFixtures.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const SETTINGS = JSON.parse(DEFAULT_CONFIG).settings;
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

const table = (t, id) =>
  t.page.evaluate((i) => [...document.querySelectorAll(`#${i} tbody tr`)].map((tr) => [...tr.cells].map((c) => c.textContent)), id);
const column = async (t, id, n) => (await table(t, id)).map((cells) => cells[n]);

async function openDetail(t, row) {
  await t.emit('settingsLoaded', SETTINGS);
  await t.page.click('#view-board');
  await t.settle();
  await t.page.click(`#board-rows .board-row:nth-child(${row}) .board-name`);
  await t.settle();
}

describe('an open detail', () => {
  // The history as App answers while the site is down: an incident going for 20 minutes, a DOWN
  // mail, and the answers of the hour before (App's answer takes the span asked for).
  const now = Date.now();
  const down = boardTarget({ labelServer: 'Srv001', labelName: 'shop', url: 'https://shop.example', status: 'DOWN', now, since: now - 20 * MINUTE });
  const other = boardTarget({ labelServer: 'Srv002', labelName: 'blog', url: 'https://blog.example', status: 'UP', now });
  const history = {
    bucketMs: 120_000,
    buckets: [0, 1, 2, 3].map((n) => ({ t: now - HOUR + n * 120_000, checks: 2, down: 0, slow: 0, min: 0.1, median: 0.2, max: 0.3 })),
    incidents: [{ start: now - 20 * MINUTE, end: null, message: 'connection refused' }],
    mails: [{ at: now - 19 * MINUTE, subject: 'DOWN: Srv001 shop', recipients: 'ops@example.com', sent: true, error: '' }],
    firstAt: now - 40 * 24 * HOUR,
  };

  it('follows every result and mail of its target as they arrive, in front or behind another view', async () => {
    const board = { now, targets: [down, other], history: { state: 'ok', text: '', dropped: 0 } };
    await suite.run({ shell: { board, history } }, async (t) => {
      const { page } = t;
      await openDetail(t, 1);
      await page.locator('#detail-chart canvas').waitFor();
      assert.equal(await t.text('#detail-mark'), 'DOWN');
      assert.deepEqual(await column(t, 'detail-incidents', 1), ['ongoing']);

      // The site recovers: App mails it. Nothing is read again; the detail takes the events.
      const reads = async () => (await t.methods()).filter((m) => m === 'GetTargetHistory').length;
      const before = await reads();
      await t.emit('checkResult', { key: down.key, status: 'UP', seconds: 0.25, at: now + MINUTE, message: 'OK' });
      await t.emit('checkResult', { key: other.key, status: 'DOWN', seconds: 10, at: now + MINUTE, message: 'timeout' });
      await t.emit('mailOutcome', { at: now + MINUTE + 500, subject: 'RECOVERY: Srv001 shop', recipients: 'ops@example.com', sent: true, error: '', key: down.key, nextAt: null, dropped: false });
      await t.emit('mailOutcome', { at: now + MINUTE + 600, subject: 'DOWN: Srv002 blog', recipients: 'ops@example.com', sent: true, error: '', key: other.key, nextAt: null, dropped: false });
      assert.equal(await t.text('#detail-mark'), 'UP');
      const [incident] = await table(t, 'detail-incidents');
      assert.notEqual(incident[1], 'ongoing');
      assert.equal(incident[2], '21 min');
      assert.deepEqual(await column(t, 'detail-mails', 1), ['RECOVERY: Srv001 shop', 'DOWN: Srv001 shop']);
      assert.equal(await reads(), before);

      // Behind the log view it keeps following; shown again, it tells the new failure.
      await page.click('#view-log');
      await t.emit('checkResult', { key: down.key, status: 'DOWN', seconds: 10, at: now + 2 * MINUTE, message: 'timeout' });
      await page.click('#view-board');
      await t.settle();
      assert.equal(await page.locator('#detail-area').isVisible(), true);
      assert.equal(await t.text('#detail-mark'), 'DOWN');
      assert.deepEqual(await column(t, 'detail-incidents', 1), ['ongoing', (await table(t, 'detail-incidents'))[1][1]]);
      assert.equal((await table(t, 'detail-incidents'))[0][3], 'timeout');

      // After the batch the history is read again; App has not written the results yet, and the
      // detail still shows what the events told, once each.
      await t.emit('batchComplete');
      await t.settle();
      assert.equal(await reads(), before + 1);
      assert.equal((await table(t, 'detail-incidents')).length, 2);
      assert.deepEqual(await column(t, 'detail-mails', 1), ['RECOVERY: Srv001 shop', 'DOWN: Srv001 shop']);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('draws a history that had no checks from its first result', async () => {
    const fresh = { ...down, status: null, firstAt: null };
    const board = { now, targets: [fresh], history: { state: 'ok', text: '', dropped: 0 } };
    const empty = { bucketMs: 5000, buckets: [], incidents: [], mails: [], firstAt: null };
    await suite.run({ shell: { board, history: empty } }, async (t) => {
      const { page } = t;
      await openDetail(t, 1);
      assert.deepEqual([await page.locator('#detail-empty').isVisible(), await t.text('#detail-start')], [true, 'No history yet.']);
      await t.emit('checkResult', { key: fresh.key, status: 'UP', seconds: 0.2, at: Date.now(), message: 'OK' });
      assert.equal(await page.locator('#detail-empty').isVisible(), false);
      assert.match(await t.text('#detail-start'), /^History starts \d{4}-\d\d-\d\d \d\d:\d\d\.$/);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('gives way to the board list when Board is pressed, and follows nothing once closed', async () => {
    const board = { now, targets: [down, other], history: { state: 'ok', text: '', dropped: 0 } };
    await suite.run({ shell: { board, history } }, async (t) => {
      const { page } = t;
      await openDetail(t, 2);
      await page.click('#view-board');
      await t.settle();
      assert.deepEqual(
        [await page.locator('#board-area').isVisible(), await page.locator('#detail-area').isVisible(), await page.getAttribute('#view-board', 'aria-pressed')],
        [true, false, 'true'],
      );
      assert.equal(await page.locator('#detail-chart canvas').count(), 0);
      // Board again, and Log then Board: the list stays.
      await page.click('#view-board');
      await page.click('#view-log');
      await page.click('#view-board');
      await t.settle();
      assert.equal(await page.locator('#board-area').isVisible(), true);
      const reads = (await t.methods()).filter((m) => m === 'GetTargetHistory').length;
      await t.emit('checkResult', { key: other.key, status: 'DOWN', seconds: 10, at: now + MINUTE, message: 'timeout' });
      await t.emit('batchComplete');
      await t.settle();
      assert.equal((await t.methods()).filter((m) => m === 'GetTargetHistory').length, reads);
      // A row opens its detail again as before.
      await page.click('#board-rows .board-row:nth-child(1) .board-name');
      await t.settle();
      assert.equal(await t.text('#detail-server'), 'Srv001');
      assert.deepEqual(t.pageErrors, []);
    });
  });
});

describe('the detail chart', () => {
  it('asks a young history from its start, each period its own span, and says where the history starts', async () => {
    const now = Date.now();
    // Watched for an hour.
    const young = { ...boardTarget({ labelServer: 'Srv001', labelName: 'new', url: 'https://new.example', status: 'UP', now }), firstAt: now - HOUR };
    const board = { now, targets: [young], history: { state: 'ok', text: '', dropped: 0 } };
    const history = {
      bucketMs: 5000,
      buckets: [0, 1, 2].map((n) => ({ t: now - HOUR + n * MINUTE, checks: 1, down: 0, slow: 0, min: 0.2, median: 0.2, max: 0.2 })),
      incidents: [],
      mails: [],
      firstAt: now - HOUR,
    };
    await suite.run({ shell: { board, history } }, async (t) => {
      const { page } = t;
      await openDetail(t, 1);
      assert.deepEqual(await page.locator('.period-switch button').allTextContents(), ['1 h', '6 h', '24 h', '7 d', '30 d']);
      const spans = async () => (await t.calls()).filter((c) => c.method === 'GetTargetHistory').map((c) => [c.args[1], c.args[2]]);
      const [[from, to]] = await spans();
      assert.equal(from, Math.floor((now - HOUR) / MINUTE) * MINUTE, 'asked from the first check');
      assert.ok(to >= now);
      assert.match(await t.text('#detail-start'), /^History starts \d{4}-\d\d-\d\d \d\d:\d\d\.$/);
      // Answers of 0.2 s: the 0.3 s line is near enough to stay on the scale, the bands from 0.8 s
      // would squash the answers and are named above the chart instead.
      assert.equal(
        await page.locator('#detail-key').textContent(),
        'OK ≥ 0.3 sFast ≥ 0 sAbove the chart:Slow ≥ 2 sLate ≥ 1 sCaution ≥ 0.8 s',
      );
      // The rule about renaming is said once on the page.
      assert.equal(await page.locator('#detail-area').evaluate((area) => area.textContent.split('starts a new history').length), 2);

      await page.click('[data-period="hour"]');
      await t.settle();
      assert.equal(await t.text('#detail-start'), '');
      await page.click('[data-period="hours6"]');
      await t.settle();
      const asked = await spans();
      assert.equal(asked[1][1] - asked[1][0], HOUR, 'an hour asks the hour');
      assert.equal(asked[2][0], from, 'six hours of an hour-old history ask that hour');
      // The export sends the period chosen, whatever the history's age.
      await page.click('#detail-export');
      await t.settle();
      const exported = (await t.calls()).find((c) => c.method === 'ExportHistoryCsv').args;
      assert.equal(exported[2] - exported[1], 6 * HOUR);

      // New timing bands from a save: the chart and its key are drawn with them.
      const config = JSON.parse(DEFAULT_CONFIG);
      config.settings.timing = [{ label: 'Slow', seconds: 0.15, color: '#701a75' }];
      await t.emit('configUpdated', config);
      await t.settle();
      assert.equal(await page.locator('#detail-key').textContent(), 'Slow ≥ 0.15 s');
      assert.equal(JSON.parse(await page.locator('#detail-chart').getAttribute('data-palette')).bands[0].seconds, 0.15);
      assert.deepEqual(t.pageErrors, []);
    });
  });
});
