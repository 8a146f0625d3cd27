// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_CONFIG, startSuite } from './harness.js';
import { boardTarget, keyOf } from './historyFixtures.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const NOW = Date.parse('2026-10-25T12:00:00Z');
const target = (n, status) =>
  boardTarget({ labelServer: `Srv00${n}`, labelName: `site${n}`, url: `https://site${n}.example`, status, now: NOW });
const BOARD = { now: NOW, targets: [target(1, 'UP'), target(2, 'DOWN')], history: { state: 'ok', text: '', dropped: 0 } };

const shown = (t) =>
  t.page.evaluate(() => ({
    board: !document.getElementById('board-area').hidden,
    detail: !document.getElementById('detail-area').hidden,
    server: document.getElementById('detail-server').textContent,
  }));

describe('a click on a desktop notice (showTarget)', () => {
  it('opens the target on the board with its detail, from any view, after reading the board afresh', async () => {
    await suite.run({ shell: { board: BOARD } }, async (t) => {
      const reads = async () => (await t.methods()).filter((m) => m === 'GetStatusBoard').length;
      const before = await reads();
      // From the log view: a target the page has not read yet.
      await t.emit('showTarget', keyOf('Srv002', 'site2', 'https://site2.example'));
      await t.page.locator('#detail-area').waitFor({ state: 'visible' });
      assert.deepEqual(await shown(t), { board: false, detail: true, server: 'Srv002' });
      assert.ok((await reads()) > before, 'the board was read for it');
      assert.equal(await t.text('#detail-mark'), 'DOWN');

      // From another target's detail.
      await t.emit('showTarget', keyOf('Srv001', 'site1', 'https://site1.example'));
      await t.page.waitForFunction(() => document.getElementById('detail-server').textContent === 'Srv001');
      assert.equal((await shown(t)).detail, true);

      // A target no longer configured: the board, without a detail.
      await t.emit('showTarget', keyOf('Gone', 'gone', 'https://gone.example'));
      await t.page.locator('#board-area').waitFor({ state: 'visible' });
      await t.settle();
      assert.deepEqual(await shown(t), { board: true, detail: false, server: 'Srv001' });
      assert.deepEqual(t.pageErrors, []);
    });
  });
});

describe('desktop settings', () => {
  it('shows both switches from the file and writes each only while it is ticked', async () => {
    const stored = JSON.parse(DEFAULT_CONFIG);
    stored.settings.notificationsOff = true;
    await suite.run({ shell: { config: JSON.stringify(stored, null, 2) } }, async (t) => {
      const { page } = t;
      const boxes = () =>
        page.evaluate(() => ['cfg-notifications-off', 'cfg-keep-monitoring'].map((id) => document.getElementById(id).checked));
      await page.click('#config-btn');
      await page.locator('#config-modal').waitFor({ state: 'visible' });
      assert.deepEqual(await boxes(), [true, false]);
      assert.equal(await page.locator('label:has(#cfg-keep-monitoring)').textContent(), ' Keep monitoring when the window is closed');

      await page.uncheck('#cfg-notifications-off');
      await page.check('#cfg-keep-monitoring');
      await page.click('#cfg-save');
      await t.settle();
      const saves = (await t.calls()).filter((c) => c.method === 'SaveConfig').map((c) => c.args[0]);
      const expected = JSON.parse(DEFAULT_CONFIG);
      expected.settings.keepMonitoringWhenClosed = true;
      assert.deepEqual(saves.at(-1), expected);
      assert.equal('notificationsOff' in saves.at(-1).settings, false);

      // Reopened on what was saved.
      await page.click('#config-btn');
      await page.locator('#config-modal').waitFor({ state: 'visible' });
      assert.deepEqual(await boxes(), [false, true]);
    });
  });

  it('says once, in a notice and in the Desktop card, that the desktop takes no notices', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      assert.equal(await page.locator('#cfg-notifications-state').isHidden(), true);
      await t.emit('notificationsUnavailable', 'Desktop notifications are unavailable');
      assert.deepEqual(await page.locator('.status-toast-item').allTextContents(), ['Desktop notifications are unavailable']);
      await page.click('#config-btn');
      await page.locator('#config-modal').waitFor({ state: 'visible' });
      assert.equal(await t.text('#cfg-notifications-state'), 'Desktop notifications are unavailable');
      assert.equal(await page.locator('#cfg-notifications-state').isVisible(), true);
    });
  });
});
