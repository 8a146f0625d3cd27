// SPDX-License-Identifier: GPL-3.0-or-later
// The editor as the sum of its cards: what Save writes and in which order, which wrong field it
// sends the user to first, and what counts as an unsaved change, whichever card holds it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSuite } from './harness.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

// A file with no settings of its own and one target, so every key Save writes is a new one.
const BARE = JSON.stringify({ settings: {}, targets: [{ labelServer: 'A', labelName: 'a', url: 'https://a.example', expectedText: '' }] });

const target = (cls) => `#cfg-targets-list .target-item:nth-child(1) .${cls}`;
const channel = (cls) => `#cfg-channels-list .channel-row:nth-child(1) .${cls}`;
const saves = async (t) => (await t.calls()).filter((c) => c.method === 'SaveConfig').map((c) => c.args[0]);

async function openEditor(t) {
  await t.page.click('#config-btn');
  await t.page.locator('#config-modal').waitFor({ state: 'visible' });
}

const modalShown = (t) => t.page.evaluate(() => document.getElementById('config-modal').style.display === 'flex');

describe('the settings cards composed', () => {
  it('writes every card\'s keys in the same order into a file that had none of them', async () => {
    await suite.run({ clock: true, shell: { config: BARE } }, async (t) => {
      const { page } = t;
      await openEditor(t);
      for (const [selector, text] of [
        ['#cfg-interval', '30'],
        ['#cfg-log-days', '5'],
        ['#cfg-log-max', '20'],
        ['#cfg-smtp-host', 'mail.example.net'],
        ['#cfg-smtp-port', '587'],
        ['#cfg-smtp-user', 'u'],
        ['#cfg-smtp-pass', 'p'],
        ['#cfg-email-to', 'a@x.org'],
        ['#cfg-alert-failures', '2'],
        ['#cfg-recheck-seconds', '10'],
        ['#cfg-alert-successes', '2'],
        ['#cfg-remind-minutes', '30'],
        ['#cfg-mute-until', '2026-02-01T10:00'],
      ]) {
        await page.fill(selector, text);
      }
      for (const selector of ['#cfg-smtp-tls', '#cfg-notifications-off', '#cfg-keep-monitoring', '#cfg-cert-warn']) await page.check(selector);
      await page.uncheck('#cfg-launch-mail');
      await page.click('#cfg-channel-add');
      await page.fill(channel('channel-name'), 'phone');
      await page.fill(channel('channel-url'), 'https://ntfy.example/topic');
      await page.fill(target('target-maintenance'), 'Sun 03:00 30');
      await page.click('#cfg-save');
      await t.settle();

      const [saved] = await saves(t);
      assert.deepEqual(Object.keys(saved.settings), [
        'intervalSeconds',
        'logFileKeepDays',
        'logViewerChecksMax',
        'emailSMTP_Port',
        'emailSendTo',
        'emailSMTP_Host',
        'emailSMTP_Username',
        'emailSMTP_Password',
        'emailSMTP_UseSSL',
        'emailSMTP_UseTLS',
        'notificationsOff',
        'keepMonitoringWhenClosed',
        'alertAfterFailures',
        'recheckSeconds',
        'alertAfterSuccesses',
        'remindEveryMinutes',
        'sendLaunchMail',
        'mutedUntil',
        'certWarnDays',
        'channels',
      ]);
      assert.deepEqual(Object.keys(saved.targets[0]), ['labelServer', 'labelName', 'url', 'expectedText', 'maintenance']);
      assert.deepEqual(saved.settings.certWarnDays, [21, 7, 1]);
    });
  });

  it('sends Save to the first wrong field in the same order across the cards', async () => {
    await suite.run({ clock: true, shell: { config: BARE } }, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.check('#cfg-cert-warn');
      await page.click('#cfg-channel-add');
      // selector, wrong text, mended text; in the order Save visits them. The file has no
      // interval and no log days, so their fields start empty, which is wrong.
      const wrong = [
        ['#cfg-interval', '', '30'],
        ['#cfg-log-days', '', '5'],
        ['#cfg-log-max', '0', '10'],
        ['#cfg-smtp-port', 'x', '25'],
        ['#cfg-email-to', 'nobody', 'a@x.org'],
        ['#cfg-remind-minutes', '1441', '0'],
        ['#cfg-mute-until', '2026-01-01T10:00', ''],
        [target('target-url'), 'a.example', 'https://a.example'],
        [target('target-maintenance'), 'Sun 25:00 30', ''],
        [target('target-accept'), ',', ''],
        ['#cfg-cert-days', '0', '7'],
        [channel('channel-name'), '', 'phone'],
        [channel('channel-url'), 'ftp://x', 'https://ntfy.example/topic'],
      ];
      for (const [selector, text] of wrong) await page.fill(selector, text);
      for (const [selector, , mended] of wrong) {
        await page.click('#cfg-save');
        await t.settle();
        assert.equal(await page.locator(selector).evaluate((field) => field === document.activeElement), true, selector);
        assert.equal(await modalShown(t), true);
        await page.fill(selector, mended);
      }
      await page.click('#cfg-save');
      await t.settle();
      assert.equal((await saves(t)).length, 1);
    });
  });

  it('counts a change in any card as unsaved, and a change undone as none', async () => {
    await suite.run({ clock: true }, async (t) => {
      const { page } = t;
      const cases = [
        ['log days', () => page.fill('#cfg-log-days', '3')],
        ['security', () => page.check('#cfg-smtp-ssl')],
        ['desktop switch', () => page.check('#cfg-keep-monitoring')],
        ['alert number', () => page.fill('#cfg-remind-minutes', '30')],
        ['launch mail', () => page.uncheck('#cfg-launch-mail')],
        ['certificate warnings', () => page.check('#cfg-cert-warn')],
        ['target paused', () => page.check(target('target-paused'))],
        ['added target', () => page.click('#cfg-add-target')],
        ['added channel', () => page.click('#cfg-channel-add')],
      ];
      for (const [name, change] of cases) {
        await openEditor(t);
        await change();
        await page.keyboard.press('Escape');
        assert.equal(
          await page.locator('#custom-confirm-overlay .confirm-message').textContent(),
          'Discard the unsaved changes to the settings?',
          name,
        );
        await page.click('#custom-confirm-overlay .confirm-ok');
        await t.settle();
        assert.equal(await modalShown(t), false, name);
      }

      // Typed and taken back, or Start at login switched: nothing to lose, so no question.
      await openEditor(t);
      await page.fill('#cfg-smtp-host', 'typed.example.org');
      await page.fill('#cfg-smtp-host', '');
      await page.check('#cfg-autostart');
      await t.settle();
      await page.keyboard.press('Escape');
      await t.settle();
      assert.equal(await page.locator('#custom-confirm-overlay').count(), 0);
      assert.equal(await modalShown(t), false);
    });
  });
});
