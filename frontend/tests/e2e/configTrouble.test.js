// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSuite } from './harness.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const SETTINGS = { intervalSeconds: 60, logViewerChecksMax: 10, timing: [{ label: 'Slow', seconds: 2, color: '#701a75' }] };
const ERROR = 'Could not load config: syntax error at line 131, column 3 (byte offset 4000): unexpected "}" after a member';
const SAVED_AT = new Date(2026, 11, 17, 17, 51).getTime();
const TROUBLE = {
  error: ERROR,
  unreadable: true,
  member: null,
  line: 131,
  column: 3,
  backup: { name: 'config_20261217_175100.json', savedAt: SAVED_AT, targets: 12 },
  backupInForce: false,
};
const EMPTY_BOARD = { now: Date.now(), targets: [], history: { state: 'ok', text: '', dropped: 0 } };

const bannerButtons = (t) => t.page.locator('#config-banner button').allTextContents();

describe('a config.json that did not load', () => {
  it('says so in the banner and on the board, and offers the backup', async () => {
    await suite.run({ shell: { board: EMPTY_BOARD, responses: { MonitorWithBackup: { value: null }, RestoreConfigBackup: { value: 'Backup restored' } } } }, async (t) => {
      await t.emit('settingsLoaded', { ...SETTINGS, configError: ERROR, configTrouble: TROUBLE });
      assert.match(await t.text('#config-banner'), /^Not monitoring: config\.json has an error at line 131, column 3\./);
      const buttons = await bannerButtons(t);
      assert.deepEqual(buttons.slice(1), ['Restore this backup', 'Open the folder']);
      assert.match(buttons[0], /^Monitor with the backup from (2026-12-17 )?17:51 \(12 targets\)$/);

      await t.page.click('#view-board');
      await t.settle();
      assert.equal(await t.text('#board-empty'), 'Not monitoring: config.json has an error at line 131, column 3');
      assert.equal(await t.page.locator('#board-empty').isVisible(), true);

      await t.page.locator('#config-banner button', { hasText: 'Monitor with the backup' }).click();
      await t.settle();
      const asked = (await t.calls()).filter((call) => call.method === 'MonitorWithBackup');
      assert.deepEqual(asked.map((call) => call.args), [['config_20261217_175100.json']]);

      // The backend puts it in force and says so: the board no longer claims nothing is monitored.
      await t.emit('configTrouble', { ...TROUBLE, backupInForce: true });
      assert.match(await t.text('#config-banner'), /Monitoring with the backup from (2026-12-17 )?17:51 \(12 targets\); config\.json is unchanged\./);
      assert.deepEqual(await bannerButtons(t), ['Restore this backup', 'Open the folder']);
      assert.equal(await t.text('#board-empty'), 'No targets are configured.');

      await t.page.locator('#config-banner button', { hasText: 'Restore this backup' }).click();
      await t.settle();
      assert.ok((await t.methods()).includes('RestoreConfigBackup'));
      await t.emit('configTrouble', null);
      assert.equal(await t.page.locator('#config-banner').isVisible(), false);
    });
  });

  it('a mismatch names the member and offers no backup', async () => {
    await suite.run({}, async (t) => {
      const error = 'Could not load config: wrong type at settings.intervalSeconds: expected an integer, found text';
      const trouble = { error, unreadable: false, member: 'settings.intervalSeconds', line: null, column: null, backup: null, backupInForce: false };
      await t.emit('settingsLoaded', { ...SETTINGS, configError: error, configTrouble: trouble });
      assert.match(await t.text('#config-banner'), /settings\.intervalSeconds has a value of the wrong kind/);
      assert.deepEqual(await bannerButtons(t), ['Open the folder']);
    });
  });

  it('Settings says which configuration it shows and asks before Save replaces the file', async () => {
    await suite.run({ shell: { responses: { GetConfig: { value: '{"settings": {"intervalSeconds": 45}, "targets": []}' } } } }, async (t) => {
      const { page } = t;
      await t.emit('settingsLoaded', { ...SETTINGS, configError: ERROR, configTrouble: TROUBLE });
      await page.click('#config-btn');
      await page.locator('#config-modal').waitFor({ state: 'visible' });
      assert.match(await t.text('#cfg-load-warning'), /line 131, column 3\)\. This shows the example configuration, not yours\./);
      assert.equal(await page.inputValue('#cfg-interval'), '60');

      // Refused at the question: nothing is saved.
      await page.click('#cfg-save');
      await page.locator('#custom-confirm-overlay').waitFor({ state: 'visible' });
      assert.match(await t.text('#custom-confirm-overlay'), /Replace config\.json with this configuration\?/);
      await page.keyboard.press('Escape');
      await t.settle();
      assert.ok(!(await t.methods()).includes('SaveConfig'));
      await page.click('#cfg-save');
      await page.locator('#custom-confirm-overlay').waitFor({ state: 'visible' });
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__shell.calls.some((call) => call.method === 'SaveConfig'));

      // With the backup in force, Settings shows that backup.
      await t.emit('settingsLoaded', { ...SETTINGS, configError: ERROR, configTrouble: { ...TROUBLE, backupInForce: true } });
      await page.click('#config-btn');
      await page.locator('#config-modal').waitFor({ state: 'visible' });
      assert.match(await t.text('#cfg-load-warning'), /This shows the backup from (2026-12-17 )?17:51 that is being monitored\./);
      assert.equal(await page.inputValue('#cfg-interval'), '45');
    });
  });
});
