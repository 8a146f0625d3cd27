// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_CONFIG, startSuite } from './harness.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const HOSTILE_NAME = '<img src=x onerror="window.__ran=1">';
const HOSTILE_TEXT = `it's \`ok\` / a=b & "c" <d>`;

// A stored configuration with keys the editor never shows, at every level.
const STORED = {
  settings: {
    intervalSeconds: 45,
    logFileKeepDays: 7,
    logViewerChecksMax: 20,
    emailSendTo: ['ops@example.com', 'dev@example.com'],
    emailSMTP_Host: 'smtp.example.com',
    emailSMTP_Port: '465',
    emailSMTP_UseSSL: true,
    emailSMTP_UseTLS: true,
    emailSMTP_Username: 'monitor',
    emailSMTP_Password: 'protected:QUJD',
    timing: [
      { label: 'Slow', seconds: 2, color: '#701a75' },
      { label: 'Fast', seconds: 0, color: '#16a34a' },
    ],
    webViewURL: 'kept as is',
    futureSetting: { nested: [1, 'two'] },
  },
  targets: [
    { labelServer: 'A"1', labelName: HOSTILE_NAME, url: 'https://a.example/?q=1&r=2', expectedText: HOSTILE_TEXT, slowOffset: 0.5, note: 'extra' },
    { labelServer: 'B', labelName: 'Bee', url: 'https://b.example', expectedText: '', slowOffset: -1 },
    { labelServer: 'C', labelName: 'Sea', url: 'https://c.example', expectedText: 'Welcome' },
  ],
  topLevelExtra: true,
};
const STORED_TEXT = JSON.stringify(STORED, null, 2);
const clone = (value) => JSON.parse(JSON.stringify(value));

async function openEditor(t) {
  await t.page.click('#config-btn');
  await t.page.locator('#config-modal').waitFor({ state: 'visible' });
}

const modalShown = (t) => t.page.evaluate(() => document.getElementById('config-modal').style.display === 'flex');

const saves = async (t) => (await t.calls()).filter((c) => c.method === 'SaveConfig').map((c) => c.args[0]);

// What the form shows, field by field.
const form = (t) =>
  t.page.evaluate(() => {
    const value = (id) => document.getElementById(id).value;
    const column = (cls) => [...document.querySelectorAll(`#cfg-targets-list .${cls}`)].map((el) => el.value);
    return {
      interval: value('cfg-interval'),
      logDays: value('cfg-log-days'),
      logMax: value('cfg-log-max'),
      emailTo: value('cfg-email-to'),
      host: value('cfg-smtp-host'),
      port: value('cfg-smtp-port'),
      user: value('cfg-smtp-user'),
      pass: value('cfg-smtp-pass'),
      security: ['none', 'ssl', 'tls'].filter((s) => document.getElementById(`cfg-smtp-${s}`).checked),
      srv: column('target-srv'),
      name: column('target-name'),
      url: column('target-url'),
      text: column('target-text'),
    };
  });

const row = (n, cls) => `#cfg-targets-list .target-item:nth-child(${n}) .${cls}`;

describe('settings editor', () => {
  it('opens with every field filled and values shown character for character', async () => {
    await suite.run({ shell: { config: STORED_TEXT } }, async (t) => {
      assert.equal(await modalShown(t), false);
      await openEditor(t);
      assert.deepEqual(await form(t), {
        interval: '45',
        logDays: '7',
        logMax: '20',
        emailTo: 'ops@example.com, dev@example.com',
        host: 'smtp.example.com',
        port: '465',
        user: 'monitor',
        pass: 'protected:QUJD',
        security: ['ssl'],
        srv: ['A"1', 'B', 'C'],
        name: [HOSTILE_NAME, 'Bee', 'Sea'],
        url: ['https://a.example/?q=1&r=2', 'https://b.example', 'https://c.example'],
        text: [HOSTILE_TEXT, '', 'Welcome'],
      });
      const extra = await t.page.evaluate(() => ({
        ran: window.__ran ?? null,
        injected: document.querySelectorAll('#cfg-targets-list img').length,
        indexes: [...document.querySelectorAll('.remove-target')].map((b) => b.dataset.index),
        passwordMasked: document.getElementById('cfg-smtp-pass').type,
      }));
      assert.deepEqual(extra, { ran: null, injected: 0, indexes: ['0', '1', '2'], passwordMasked: 'password' });
    });
  });

  it('lays the modal out as specified', async () => {
    await suite.run({}, async (t) => {
      await openEditor(t);
      const looks = await t.page.evaluate(() => {
        const css = (selector, ...props) => {
          const style = getComputedStyle(document.querySelector(selector));
          return props.map((prop) => style[prop]).join(' | ');
        };
        const texts = (selector) => [...document.querySelectorAll(selector)].map((el) => el.textContent.trim());
        return {
          modal: css('#config-modal', 'position', 'backgroundColor', 'zIndex', 'display'),
          panel: css('.config-panel', 'backgroundColor', 'padding', 'borderRadius', 'maxWidth', 'flexDirection'),
          header: css('.config-header', 'backgroundColor', 'padding', 'borderBottom', 'zIndex'),
          title: texts('.config-header h2'),
          buttons: texts('.config-footer button'),
          footer: css('.config-footer', 'height', 'justifyContent', 'gap', 'flexWrap'),
          reset: css('#cfg-reset', 'backgroundColor', 'color', 'border', 'padding', 'fontSize'),
          save: css('#cfg-save', 'backgroundColor', 'color', 'padding'),
          about: css('#cfg-about', 'backgroundColor', 'color', 'padding'),
          body: css('.config-body', 'overflowY', 'overflowX'),
          sections: texts('.config-body h4'),
          addTarget: `${texts('#cfg-add-target')[0]} | ${css('#cfg-add-target', 'borderTop', 'backgroundColor')}`,
          card: css('.config-card', 'border', 'padding', 'backgroundColor'),
          targetRow: css('.target-item', 'border', 'padding', 'backgroundColor'),
          remove: [texts('.remove-target')[0], css('.remove-target', 'position', 'top', 'right', 'backgroundColor', 'fontSize')],
          placeholders: [...document.querySelectorAll('.config-body [placeholder]')].map((el) => el.placeholder),
          security: texts('.security-row label'),
        };
      });
      assert.deepEqual(looks, {
        modal: 'fixed | rgba(0, 0, 0, 0.5) | 1000 | flex',
        panel: 'rgb(255, 255, 255) | 20px 20px 0px | 8px | 500px | column',
        header: 'rgb(243, 244, 246) | 12px 12px 10px | 1px solid rgb(229, 231, 235) | 3',
        title: ['Settings'],
        buttons: ['About', 'Reset', 'Cancel', 'Save'],
        footer: '42px | space-between | 14px | nowrap',
        reset: 'rgb(254, 226, 226) | rgb(153, 27, 27) | 1px solid rgb(248, 113, 113) | 4px 8px | 11px',
        save: 'rgb(37, 99, 235) | rgb(255, 255, 255) | 4px 10px',
        about: 'rgb(21, 128, 61) | rgb(255, 255, 255) | 4px 8px',
        body: 'auto | hidden',
        sections: ['Targets', 'Checks', 'SMTP Settings'],
        addTarget: '+ Add Target | 1px dashed rgb(204, 204, 204) | rgb(243, 244, 246)',
        card: '1px solid rgb(221, 221, 221) | 15px | rgb(249, 249, 249)',
        targetRow: '1px solid rgb(221, 221, 221) | 10px | rgb(249, 249, 249)',
        remove: ['Remove', 'absolute | 5px | 5px | rgb(220, 38, 38) | 10px'],
        placeholders: [
          'Server',
          'Name',
          'URL',
          'Expected Text',
          '200-299, 301',
          'Fatal error',
          'Mon-Fri 02:00 60; Sat 03:00 30',
          'Server',
          'Name',
          'URL',
          'Expected Text',
          '200-299, 301',
          'Fatal error',
          'Mon-Fri 02:00 60; Sat 03:00 30',
          'SMTP Host',
          'Port',
          'Username',
          'Password',
          'Recipients (comma separated)',
          // The alert options' defaults, which an empty field stands for.
          '1',
          '0',
          '1',
          '0',
          // The certificate days, hidden until the warnings are turned on.
          '21, 7, 1',
        ],
        security: ['None', 'SSL', 'TLS'],
      });
    });
  });

  it('saves the whole record: typed values, recipients list, port as text, keys not shown as received', async () => {
    await suite.run({ clock: true, shell: { config: STORED_TEXT } }, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.fill('#cfg-interval', '30');
      await page.fill('#cfg-email-to', ' a@x.org , ,b@y.org,\nc@z.org,');
      await page.fill('#cfg-smtp-port', '587');
      await page.fill('#cfg-smtp-host', 'mail.example.net');
      await page.fill(row(3, 'target-text'), 'Hello & <welcome>');
      await page.click('#cfg-save');
      await t.settle();

      const expected = clone(STORED);
      Object.assign(expected.settings, {
        intervalSeconds: 30,
        emailSendTo: ['a@x.org', 'b@y.org', 'c@z.org'],
        emailSMTP_Host: 'mail.example.net',
        emailSMTP_Port: '587',
        // Both flags were on: SSL was selected, so the save writes SSL alone.
        emailSMTP_UseSSL: true,
        emailSMTP_UseTLS: false,
      });
      expected.targets[2].expectedText = 'Hello & <welcome>';
      assert.deepEqual(await saves(t), [expected]);

      assert.equal(await modalShown(t), false);
      assert.equal(await t.text('#countdown'), 'Checking...');
      await t.emit('batchStart');
      assert.equal(await t.text('#countdown'), 'Next: 00:30');
    });
  });

  it('writes paused: true for a ticked target and no paused key at all for the others', async () => {
    // SSL alone, so a save writes the settings back unchanged.
    const unpaused = clone(STORED);
    unpaused.settings.emailSMTP_UseTLS = false;
    const stored = clone(unpaused);
    stored.targets[2].paused = true;
    await suite.run({ shell: { config: JSON.stringify(stored, null, 2) } }, async (t) => {
      const { page } = t;
      await openEditor(t);
      const ticks = () => page.evaluate(() => [...document.querySelectorAll('#cfg-targets-list .target-paused')].map((box) => box.checked));
      assert.deepEqual(await ticks(), [false, false, true]);
      // Ticking a box is an unsaved change.
      await page.check(row(2, 'target-paused'));
      assert.equal(await page.evaluate(() => document.querySelector('#cfg-targets-list .target-item:nth-child(2) .target-paused').labels[0].textContent.trim()), 'Paused (not checked, no alerts)');
      await page.keyboard.press('Escape');
      assert.match(await page.locator('#custom-confirm-overlay .confirm-message').textContent(), /^Discard the unsaved changes/);
      await page.click('#custom-confirm-overlay .confirm-cancel');
      await page.click('#cfg-save');
      await t.settle();
      const pausedTwo = clone(stored);
      pausedTwo.targets[1].paused = true;
      assert.deepEqual((await saves(t)).at(-1), pausedTwo);

      // Both unticked: the records are the stored ones without a paused key, not with false.
      await openEditor(t);
      assert.deepEqual(await ticks(), [false, true, true]);
      await page.uncheck(row(2, 'target-paused'));
      await page.uncheck(row(3, 'target-paused'));
      await page.click('#cfg-save');
      await t.settle();
      const saved = (await saves(t)).at(-1);
      assert.deepEqual(saved, unpaused);
      assert.equal(JSON.stringify(saved).includes('paused'), false);
      assert.equal(await page.evaluate(() => window.__shell.config), JSON.stringify(unpaused, null, 2));
    });
  });

  it('marks a wrong field as it is typed and saves only what is shown', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      const message = (id) => page.evaluate((i) => {
        const field = document.getElementById(i);
        const note = document.getElementById(field.getAttribute('aria-describedby'));
        return { invalid: field.getAttribute('aria-invalid'), text: note.textContent, cls: note.className };
      }, id);
      await openEditor(t);
      // Typed values that used to be read up to the first odd character, or replaced by a default.
      const cases = [
        ['#cfg-interval', '2.5', 'Enter a whole number of seconds: 1 to 86,400.'],
        ['#cfg-interval', '0', 'Out of range: seconds must be 1 to 86,400.'],
        ['#cfg-interval', '', 'Enter seconds: 1 to 86,400.'],
        ['#cfg-log-max', '1001', 'Out of range: checks must be 1 to 1,000.'],
        ['#cfg-log-days', '-3', 'Enter a whole number of days (0 turns the activity log off).'],
        ['#cfg-smtp-port', '70000', 'Out of range: the port must be 1 to 65,535.'],
        ['#cfg-email-to', 'ops@example.com, nobody', 'Not a mail address: nobody'],
        [row(1, 'target-url'), 'www.debian.org', 'The address must start with http:// or https://.'],
      ];
      for (const [selector, typed, text] of cases) {
        const id = await page.locator(selector).evaluate((el) => el.id || null);
        const before = await page.locator(selector).inputValue();
        await page.fill(selector, typed);
        if (id) assert.deepEqual(await message(id), { invalid: 'true', text, cls: 'field-msg error' }, `${selector} ${typed}`);
        else assert.equal(await page.locator(`${row(1, 'target-url-msg')}`).textContent(), text);
        await page.click('#cfg-save');
        await t.settle();
        assert.deepEqual(await saves(t), [], `${selector} ${typed} blocks Save`);
        assert.equal(await modalShown(t), true);
        assert.equal(await page.evaluate(() => document.activeElement.id || document.activeElement.className), id ?? 'target-url');
        await page.fill(selector, before);
      }
      assert.equal(await page.locator('.field-msg.error').count(), 0);
      // A number field holding what the browser cannot read reports nothing typed; it is still wrong.
      await page.locator('#cfg-interval').pressSequentially('1e', { delay: 0 });
      assert.equal((await message('cfg-interval')).invalid, 'true');
      await page.fill('#cfg-interval', ' 86400');
      await page.fill('#cfg-log-days', '0');
      await page.fill('#cfg-log-max', '1000');
      await page.click('#cfg-save');
      await t.settle();
      const settings = (await saves(t)).at(-1).settings;
      assert.deepEqual([settings.intervalSeconds, settings.logFileKeepDays, settings.logViewerChecksMax], [86400, 0, 1000]);
    });
  });

  it('shows a value out of range from the file with its message and blocks Save until it is changed', async () => {
    const stored = clone(STORED);
    Object.assign(stored.settings, { intervalSeconds: 0, logViewerChecksMax: 5000, emailSMTP_Port: '465', emailSMTP_UseSSL: false });
    await suite.run({ shell: { config: JSON.stringify(stored) } }, async (t) => {
      const { page } = t;
      await openEditor(t);
      const notes = () => page.evaluate(() =>
        ['cfg-interval-msg', 'cfg-log-max-msg', 'cfg-smtp-port-msg'].map((id) => [document.getElementById(id).className, document.getElementById(id).textContent]),
      );
      assert.deepEqual(await notes(), [
        ['field-msg error', 'Out of range: seconds must be 1 to 86,400.'],
        ['field-msg error', 'Out of range: checks must be 1 to 1,000.'],
        // TLS is selected: a warning only.
        ['field-msg warning', 'Port 465 usually expects SSL.'],
      ]);
      assert.equal(await t.text('#cfg-interval'), '');
      assert.equal(await page.inputValue('#cfg-interval'), '0');
      await page.click('#cfg-save');
      await t.settle();
      assert.deepEqual(await saves(t), []);
      await page.fill('#cfg-interval', '60');
      await page.fill('#cfg-log-max', '50');
      await page.check('#cfg-smtp-ssl');
      assert.deepEqual((await notes()).map(([, text]) => text), ['', '', '']);
      await page.check('#cfg-smtp-none');
      assert.deepEqual((await notes())[2], ['field-msg warning', 'Port 465 usually expects SSL.']);
      // The warning does not stop Save.
      await page.click('#cfg-save');
      await t.settle();
      const [saved] = await saves(t);
      assert.deepEqual(
        [saved.settings.intervalSeconds, saved.settings.logViewerChecksMax, saved.settings.emailSMTP_Port, saved.settings.emailSMTP_UseSSL],
        [60, 50, '465', false],
      );
      assert.equal(await modalShown(t), false);
    });
  });

  it('leaves the alert options out of the file while their fields stay empty, and writes what is typed', async () => {
    // In Berlin; the page's clock stands at 2026-01-05 09:10 UTC, 10:10 local time.
    await suite.run({ clock: true, timezoneId: 'Europe/Berlin' }, async (t) => {
      const { page } = t;
      const savedText = () => page.evaluate(() => window.__shell.config);
      await openEditor(t);
      const shown = await page.evaluate(() => ({
        numbers: ['cfg-alert-failures', 'cfg-recheck-seconds', 'cfg-alert-successes', 'cfg-remind-minutes'].map(
          (id) => document.getElementById(id).value,
        ),
        launchMail: document.getElementById('cfg-launch-mail').checked,
        mute: document.getElementById('cfg-mute-until').value,
        maintenance: [...document.querySelectorAll('.target-maintenance')].map((f) => f.value),
        labels: [...document.querySelectorAll('.alerts-card label')].map((l) => l.textContent.trim()),
      }));
      assert.deepEqual(shown, {
        numbers: ['', '', '', ''],
        launchMail: true,
        mute: '',
        maintenance: ['', ''],
        labels: [
          'Alert after N failures in a row',
          'Re-check after (seconds)',
          'Recovery after N successes',
          'Remind every (minutes)',
          'Mail when monitoring starts',
          'Mute all alerts until',
          'Warn before certificates expire',
          'Days before expiry',
        ],
      });
      await page.click('#cfg-save');
      await t.settle();
      assert.deepEqual(await saves(t), [JSON.parse(DEFAULT_CONFIG)]);
      const keys = /alertAfter|recheck|remind|sendLaunchMail|mutedUntil|maintenance/;
      assert.doesNotMatch(await savedText(), keys);

      await openEditor(t);
      await page.fill('#cfg-alert-failures', '3');
      await page.fill('#cfg-recheck-seconds', '0');
      await page.fill('#cfg-alert-successes', '2');
      await page.fill('#cfg-remind-minutes', '60');
      await page.uncheck('#cfg-launch-mail');
      await page.fill('#cfg-mute-until', '2026-01-06T07:30');
      await page.fill(row(2, 'target-maintenance'), 'Mon-Fri 02:00 60; sat-mon 23:30 90');
      await page.click('#cfg-save');
      await t.settle();
      const typed = (await saves(t)).at(-1);
      assert.deepEqual(
        Object.fromEntries(Object.entries(typed.settings).filter(([key]) => keys.test(key))),
        { alertAfterFailures: 3, recheckSeconds: 0, alertAfterSuccesses: 2, remindEveryMinutes: 60, sendLaunchMail: false, mutedUntil: '2026-01-06T06:30:00Z' },
      );
      assert.equal('maintenance' in typed.targets[0], false);
      assert.deepEqual(typed.targets[1].maintenance, [
        { days: 'Mon-Fri', start: '02:00', minutes: 60 },
        { days: 'sat-mon', start: '23:30', minutes: 90 },
      ]);

      // Opened again, the form shows what was saved; emptied, the keys leave the file.
      await openEditor(t);
      assert.equal(await page.inputValue('#cfg-mute-until'), '2026-01-06T07:30');
      assert.equal(await page.inputValue(row(2, 'target-maintenance')), 'Mon-Fri 02:00 60; sat-mon 23:30 90');
      assert.equal(await page.isChecked('#cfg-launch-mail'), false);
      for (const id of ['#cfg-alert-failures', '#cfg-recheck-seconds', '#cfg-alert-successes', '#cfg-remind-minutes']) await page.fill(id, '');
      await page.check('#cfg-launch-mail');
      await page.click('#cfg-mute-clear');
      await page.fill(row(2, 'target-maintenance'), ' ');
      await page.click('#cfg-save');
      await t.settle();
      assert.deepEqual((await saves(t)).at(-1), JSON.parse(DEFAULT_CONFIG));
      assert.doesNotMatch(await savedText(), keys);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('keeps stored alert options it was not asked to change, and drops mutes that have ended', async () => {
    const stored = clone(STORED);
    stored.settings.emailSMTP_UseTLS = false; // SSL alone, so the mail settings save unchanged
    // A mute that does not read, and a window with a key the editor does not know: both kept as
    // written while their fields are left alone.
    Object.assign(stored.settings, { alertAfterFailures: 2, sendLaunchMail: true, mutedUntil: 'after lunch' });
    stored.targets[0].maintenance = [{ days: 'Mon-Fri', start: '02:00', minutes: 60, note: 'kept' }];
    stored.targets[1].mutedUntil = '2026-01-05T09:00:00Z'; // ended ten minutes ago
    stored.targets[2].mutedUntil = '9999-12-31T23:59:59Z';
    await suite.run({ clock: true, shell: { config: JSON.stringify(stored, null, 2) } }, async (t) => {
      const { page } = t;
      await openEditor(t);
      assert.equal(await page.inputValue('#cfg-alert-failures'), '2');
      assert.equal(await page.inputValue('#cfg-mute-until'), '', 'a mute that does not read is not shown');
      await page.click('#cfg-save');
      await t.settle();
      const expected = clone(stored);
      delete expected.targets[1].mutedUntil;
      assert.deepEqual((await saves(t)).at(-1), expected);
    });
  });

  it('refuses alert options out of range with their messages and saves once they are mended', async () => {
    await suite.run({ clock: true }, async (t) => {
      const { page } = t;
      const note = (selector) =>
        page.locator(selector).evaluate((field) => {
          const message = document.getElementById(field.getAttribute('aria-describedby'));
          return [field.getAttribute('aria-invalid'), message.classList.contains('error'), message.textContent];
        });
      await openEditor(t);
      const cases = [
        ['#cfg-alert-failures', '11', 'Out of range: failures must be 1 to 10.'],
        ['#cfg-recheck-seconds', '3', 'Out of range: seconds must be 0 (no re-check) or 5 to 600.'],
        ['#cfg-alert-successes', '0', 'Out of range: successes must be 1 to 10.'],
        ['#cfg-remind-minutes', '1441', 'Out of range: minutes must be 0 (no reminders) to 1,440.'],
        ['#cfg-mute-until', '2026-01-04T10:00', 'That time has passed: pick a later one, or clear the field.'],
        [row(1, 'target-maintenance'), 'Mon-Fri 25:00 60', '"Mon-Fri 25:00 60": start must be HH:MM.'],
        [row(2, 'target-maintenance'), 'Weekdays 02:00 60', '"Weekdays 02:00 60": days must be Mon…Sun, ranges like Mon-Fri, or commas.'],
      ];
      for (const [selector, typed, text] of cases) {
        await page.fill(selector, typed);
        assert.deepEqual(await note(selector), ['true', true, text], selector);
        await page.click('#cfg-save');
        await t.settle();
        assert.deepEqual(await saves(t), [], `${selector} ${typed} blocks Save`);
        assert.equal(await modalShown(t), true);
        assert.equal(await page.evaluate(() => document.activeElement.id || document.activeElement.className), await page.locator(selector).evaluate((f) => f.id || f.className));
        await page.fill(selector, '');
        assert.deepEqual(await note(selector), [null, false, '']);
      }
      await page.fill(row(1, 'target-maintenance'), 'Sun 03:00 30');
      await page.fill('#cfg-recheck-seconds', '5');
      await page.click('#cfg-save');
      await t.settle();
      const [saved] = await saves(t);
      assert.equal(saved.settings.recheckSeconds, 5);
      assert.deepEqual(saved.targets[0].maintenance, [{ days: 'Sun', start: '03:00', minutes: 30 }]);
    });
  });

  it('writes the security choice as two flags', async () => {
    await suite.run({}, async (t) => {
      for (const [choice, ssl, tls] of [
        ['none', false, false],
        ['ssl', true, false],
        ['tls', false, true],
      ]) {
        await openEditor(t);
        await t.page.check(`#cfg-smtp-${choice}`);
        await t.page.click('#cfg-save');
        await t.settle();
        const settings = (await saves(t)).at(-1).settings;
        assert.deepEqual([settings.emailSMTP_UseSSL, settings.emailSMTP_UseTLS], [ssl, tls], choice);
      }
    });
  });

  it('keeps typed text through Remove and "+ Add Target"', async () => {
    await suite.run({ shell: { config: STORED_TEXT } }, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.fill(row(1, 'target-name'), 'First typed');
      await page.fill(row(2, 'target-name'), 'Second typed');
      await page.fill(row(3, 'target-url'), 'https://third.example/typed');
      await page.click(`${row(2, 'remove-target')}`);
      let shown = await form(t);
      assert.deepEqual(shown.name, ['First typed', 'Sea']);
      assert.deepEqual(shown.url, ['https://a.example/?q=1&r=2', 'https://third.example/typed']);
      assert.deepEqual(shown.text, [HOSTILE_TEXT, 'Welcome']);

      await page.fill(row(2, 'target-srv'), 'C typed');
      await page.click('#cfg-add-target');
      shown = await form(t);
      assert.deepEqual(shown.srv, ['A"1', 'C typed', 'New Srv']);
      assert.deepEqual(shown.name, ['First typed', 'Sea', 'example.org']);
      assert.deepEqual(shown.url.at(-1), 'https://example.org');
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll('.remove-target')].map((b) => b.dataset.index)),
        ['0', '1', '2'],
      );

      await page.click('#cfg-save');
      await t.settle();
      const [saved] = await saves(t);
      assert.deepEqual(saved.targets, [
        { ...STORED.targets[0], labelName: 'First typed' },
        { ...STORED.targets[2], labelServer: 'C typed', url: 'https://third.example/typed' },
        { labelServer: 'New Srv', labelName: 'example.org', url: 'https://example.org', expectedText: '', slowOffset: 0 },
      ]);
    });
  });

  it('edits what a target must answer and the certificate warnings, refusing what the monitor would', async () => {
    // SSL alone, so a save writes the settings back unchanged.
    const stored = clone(STORED);
    stored.settings.emailSMTP_UseTLS = false;
    stored.targets[2].acceptStatus = ' 200-299 , 301';
    stored.targets[2].unexpectedText = 'Fatal error';
    const storedText = JSON.stringify(stored, null, 2);
    await suite.run({ shell: { config: storedText } }, async (t) => {
      const { page } = t;
      const savedText = () => page.evaluate(() => window.__shell.config);
      const note = (selector) =>
        page.locator(selector).evaluate((field) => {
          const [message, explanation] = field.getAttribute('aria-describedby').split(' ').map((id) => document.getElementById(id));
          return [field.getAttribute('aria-invalid'), message.className, message.textContent, explanation?.textContent ?? null];
        });
      const conditions = () =>
        page.evaluate(() => ['target-accept', 'target-unexpected'].map((cls) => [...document.querySelectorAll(`#cfg-targets-list .${cls}`)].map((f) => f.value)));
      const daysShown = () => page.locator('#cfg-cert-days').isVisible();

      await openEditor(t);
      assert.deepEqual(await conditions(), [
        ['', '', ' 200-299 , 301'],
        ['', '', 'Fatal error'],
      ]);
      assert.deepEqual(await note(row(1, 'target-accept')), [
        null,
        'field-msg target-accept-msg',
        '',
        'Statuses that count as working, e.g. 200-299, 301. Empty: any status below 400 (and 401, 403, 407, 429) counts.',
      ]);
      assert.equal(
        await page.locator(row(1, 'target-unexpected')).evaluate((f) => document.getElementById(f.getAttribute('aria-describedby')).textContent),
        'The target is DOWN when the page contains this text, e.g. Fatal error.',
      );
      assert.equal(await page.isChecked('#cfg-cert-warn'), false);
      assert.equal(await daysShown(), false);
      // Left alone, everything saves as it came, byte for byte.
      await page.click('#cfg-save');
      await t.settle();
      assert.equal(await savedText(), storedText);

      await openEditor(t);
      const cases = [
        ['20O', '"20O" is not a three-digit status code'],
        ['200,,301', 'an item between commas is empty'],
        ['299-200', 'the range 299-200 ends before it begins'],
        ['200, 600', '600 is not a status code from 100 to 599'],
        ['   ', 'it lists no status code'],
      ];
      for (const [typed, text] of cases) {
        await page.fill(row(1, 'target-accept'), typed);
        const [invalid, cls, shownText] = await note(row(1, 'target-accept'));
        assert.deepEqual([invalid, cls, shownText], ['true', 'field-msg target-accept-msg error', text], typed);
        await page.click('#cfg-save');
        await t.settle();
        assert.equal((await saves(t)).length, 1, `${typed} blocks Save`);
        assert.equal(await page.evaluate(() => document.activeElement.className), 'target-accept');
      }
      // What was typed, wrong or not, outlives the rows being rebuilt.
      await page.fill(row(2, 'target-unexpected'), 'Fatal "error" <b>');
      await page.click('#cfg-add-target');
      assert.equal(await page.inputValue(row(1, 'target-accept')), '   ');
      assert.equal((await note(row(1, 'target-accept')))[2], 'it lists no status code');
      await page.click(row(4, 'remove-target'));
      await page.fill(row(1, 'target-accept'), '200-299, 404');
      assert.deepEqual(await note(row(1, 'target-accept')), [null, 'field-msg target-accept-msg', '', await page.locator(row(1, 'target-field-note')).first().textContent()]);

      // Turned on, the warnings offer the usual days; wrong days are refused like any field.
      await page.check('#cfg-cert-warn');
      assert.equal(await daysShown(), true);
      assert.equal(await page.inputValue('#cfg-cert-days'), '21, 7, 1');
      for (const [typed, text] of [
        ['21, 0', 'Out of range: 0 days; days must be 1 to 365.'],
        ['14, x', '"x" is not a whole number of days: 1 to 365.'],
        ['', 'Enter the days to warn at, e.g. 21, 7, 1.'],
      ]) {
        await page.fill('#cfg-cert-days', typed);
        assert.deepEqual((await note('#cfg-cert-days')).slice(0, 3), ['true', 'field-msg error', text], typed);
        await page.click('#cfg-save');
        await t.settle();
        assert.equal((await saves(t)).length, 1, `${typed} blocks Save`);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'cfg-cert-days');
      }
      await page.fill('#cfg-cert-days', '30, 7');
      await page.click('#cfg-save');
      await t.settle();
      const expected = clone(stored);
      expected.targets[0].acceptStatus = '200-299, 404';
      expected.targets[1].unexpectedText = 'Fatal "error" <b>';
      expected.settings.certWarnDays = [30, 7];
      assert.deepEqual((await saves(t)).at(-1), expected);
      assert.equal(await modalShown(t), false);

      // Opened again it shows what was saved; off and emptied, the members leave the file.
      await openEditor(t);
      assert.equal(await page.isChecked('#cfg-cert-warn'), true);
      assert.equal(await page.inputValue('#cfg-cert-days'), '30, 7');
      // A wrong day while the warnings are off does not count: the field is not asked for.
      await page.fill('#cfg-cert-days', '0');
      await page.uncheck('#cfg-cert-warn');
      assert.equal(await daysShown(), false);
      assert.equal((await note('#cfg-cert-days'))[2], '');
      for (const n of [1, 3]) await page.fill(row(n, 'target-accept'), '');
      for (const n of [2, 3]) await page.fill(row(n, 'target-unexpected'), '');
      await page.click('#cfg-save');
      await t.settle();
      const cleared = clone(stored);
      delete cleared.targets[2].acceptStatus;
      delete cleared.targets[2].unexpectedText;
      assert.deepEqual((await saves(t)).at(-1), cleared);
      assert.doesNotMatch(await savedText(), /acceptStatus|unexpectedText|certWarnDays/);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('a failed Save shows the alert and keeps the modal open with what was typed', async () => {
    const shell = { config: STORED_TEXT, responses: { SaveConfig: { error: 'write config.json: no space left on device' } } };
    await suite.run({ shell }, async (t) => {
      await openEditor(t);
      await t.page.fill('#cfg-smtp-user', 'typed user');
      await t.page.fill(row(1, 'target-srv'), 'typed srv');
      await t.page.click('#cfg-save');
      await t.settle();
      assert.deepEqual(t.alerts, ['Save Error: write config.json: no space left on device']);
      assert.equal(await modalShown(t), true);
      const shown = await form(t);
      assert.equal(shown.user, 'typed user');
      assert.equal(shown.srv[0], 'typed srv');
      assert.equal(await t.text('#countdown'), 'Initializing...');
    });
  });

  it('Cancel closes at once and drops the edits; a failed reload is noted', async () => {
    await suite.run({ shell: { config: STORED_TEXT } }, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.fill('#cfg-interval', '999');
      await page.fill(row(1, 'target-name'), 'abandoned');
      await page.click('#cfg-add-target');
      await page.evaluate(() => {
        window.__shell.responses.GetConfig = { hold: true };
      });
      await page.click('#cfg-cancel');
      assert.equal(await modalShown(t), false, 'hidden before the reload completes');
      await page.evaluate(() => {
        delete window.__shell.responses.GetConfig;
        window.__shell.release('GetConfig');
      });
      await openEditor(t);
      const shown = await form(t);
      assert.equal(shown.interval, '45');
      assert.deepEqual(shown.name, [HOSTILE_NAME, 'Bee', 'Sea']);
      assert.deepEqual(await saves(t), []);

      await page.evaluate(() => {
        window.__shell.responses.GetConfig = { error: 'permission denied' };
      });
      await page.click('#cfg-cancel');
      await t.settle();
      assert.equal(await modalShown(t), false);
      assert.ok(t.consoleLines.some((l) => l.type === 'error' && l.text === 'Cancel Reload Config Error: permission denied'));
    });
  });

  it('Reset answered no: notice, modal stays, no bound call', async () => {
    await suite.run({ clock: true }, async (t) => {
      const { page } = t;
      await openEditor(t);
      const before = (await t.calls()).length;
      await page.click('#cfg-reset');
      assert.equal(
        await page.locator('#custom-confirm-overlay .confirm-message').textContent(),
        'Are you sure you want to reset all settings to defaults?',
      );
      await page.click('#custom-confirm-overlay .confirm-cancel');
      await t.settle();
      assert.deepEqual(await page.locator('.status-toast-item').allTextContents(), ['Reset cancelled']);
      assert.equal(await modalShown(t), true);
      assert.equal((await t.calls()).length, before);
    });
  });

  it('Reset answered yes: backs up, reloads the defaults, saves them and asks for a check, in order', async () => {
    await suite.run({ clock: true, shell: { config: STORED_TEXT } }, async (t) => {
      const { page } = t;
      await openEditor(t);
      const before = (await t.calls()).length;
      await page.click('#cfg-reset');
      await page.keyboard.press('Enter');
      await t.settle();

      assert.deepEqual(
        (await t.calls()).slice(before).map((c) => c.method),
        ['BackupConfig', 'GetConfig', 'SaveConfig', 'TriggerCheck'],
      );
      assert.deepEqual(await saves(t), [JSON.parse(DEFAULT_CONFIG)]);
      assert.deepEqual(await page.evaluate(() => window.__shell.backups), [STORED_TEXT]);
      assert.deepEqual(await page.locator('.status-toast-item').allTextContents(), [
        'Backing up existing config...',
        'Configuration refreshed',
      ]);
      assert.equal(await modalShown(t), false);
      assert.equal(await t.text('#countdown'), 'Checking...');

      // The editor now holds the defaults (the notices, over the top bar, have to go first).
      await page.clock.runFor(3000 + 180);
      await openEditor(t);
      assert.deepEqual((await form(t)).srv, ['Srv001', 'Srv002']);
    });
  });

  it('a failed Reset step stops the rest, is noted and shown for 5 s', async () => {
    const shell = { responses: { BackupConfig: { error: 'rename: permission denied' } } };
    await suite.run({ clock: true, shell }, async (t) => {
      const { page } = t;
      await openEditor(t);
      const before = (await t.calls()).length;
      await page.click('#cfg-reset');
      await page.click('#custom-confirm-overlay .confirm-ok');
      await t.settle();
      assert.deepEqual((await t.calls()).slice(before).map((c) => c.method), ['BackupConfig']);
      assert.ok(t.consoleLines.some((l) => l.type === 'error' && l.text === 'Reset Handler Error: rename: permission denied'));
      assert.equal(await modalShown(t), false);
      await page.clock.runFor(2000 + 180);
      assert.deepEqual(await page.locator('.status-toast-item').allTextContents(), ['Reset failed: rename: permission denied']);
      await page.clock.runFor(3000);
      assert.equal(await page.locator('.status-toast-item').count(), 0);
    });
  });

  it('refreshes the open modal on configUpdated and settingsLoaded, keeping values off the console', async () => {
    await suite.run({ shell: { config: STORED_TEXT } }, async (t) => {
      const { page } = t;
      // While hidden, the event is noted but nothing is refreshed.
      await t.emit('configUpdated', STORED);
      await openEditor(t);
      await page.fill(row(1, 'target-name'), 'typed, then lost');
      await page.fill('#cfg-smtp-host', 'typed host');

      await t.emit('settingsLoaded', { intervalSeconds: 90, logViewerChecksMax: 0, logFileKeepDays: 99 });
      let shown = await form(t);
      assert.deepEqual([shown.interval, shown.logMax, shown.logDays, shown.host], ['90', '100', '7', 'typed host']);
      assert.equal(shown.name[0], 'typed, then lost');

      const applied = clone(STORED);
      Object.assign(applied.settings, {
        intervalSeconds: 0,
        logViewerChecksMax: 0,
        logFileKeepDays: 0,
        emailSendTo: null,
        emailSMTP_UseSSL: false,
        emailSMTP_Host: 'applied host',
      });
      applied.targets = applied.targets.slice(1);
      await t.emit('configUpdated', applied);
      shown = await form(t);
      assert.deepEqual(
        [shown.interval, shown.logMax, shown.logDays, shown.emailTo, shown.host, shown.security],
        ['60', '100', '0', '', 'applied host', ['tls']],
      );
      assert.deepEqual(shown.name, ['Bee', 'Sea']);

      const notes = t.consoleLines.map((l) => l.text);
      assert.deepEqual(
        notes.filter((text) => /configUpdated|Refreshing/.test(text)),
        ['configUpdated event received:', 'configUpdated event received:', 'Refreshing UI fields in modal'],
      );
      assert.ok(!notes.some((text) => text.includes('protected:QUJD')));
    });
  });

  it('opens on the defaults, with a warning and the banner, when the configuration cannot be read', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      const cases = [
        [{ error: 'read config.json: permission denied' }, 'Could not load config: read config.json: permission denied'],
        [{ value: '{"settings": ' }, /^Could not load config: .*JSON/],
        [{ value: '{"targets": []}' }, 'Could not load config: configuration has no settings'],
      ];
      for (const [response, banner] of cases) {
        await page.evaluate((r) => {
          window.__shell.responses.GetConfig = r;
        }, response);
        await page.click('#config-btn');
        await page.locator('#config-modal').waitFor({ state: 'visible' });
        const shown = await form(t);
        assert.deepEqual([shown.srv, shown.interval, shown.logMax], [['Srv001', 'Srv002'], '60', '10'], JSON.stringify(response));
        assert.equal(
          await t.text('#cfg-load-warning'),
          'config.json could not be loaded; saving replaces it (the broken file is kept beside it).',
        );
        assert.equal(await page.locator('#cfg-load-warning').isVisible(), true);
        const text = await t.text('#config-banner');
        if (typeof banner === 'string') assert.equal(text, banner);
        else assert.match(text, banner);
        assert.ok(t.consoleLines.some((l) => l.type === 'error' && l.text.startsWith('Open Config Error:')));
        // Each opening reads the file again, and tells its own trouble.
        await page.click('#cfg-cancel');
      }
      // Saving the defaults replaces the broken file: banner and warning go.
      await page.evaluate(() => {
        delete window.__shell.responses.GetConfig;
      });
      await page.click('#config-btn');
      await page.locator('#config-modal').waitFor({ state: 'visible' });
      assert.equal(await page.locator('#config-banner').isVisible(), true);
      await page.click('#cfg-save');
      await t.settle();
      assert.deepEqual(await saves(t), [JSON.parse(DEFAULT_CONFIG)]);
      assert.equal(await page.locator('#config-banner').isVisible(), false);
      assert.equal(await page.locator('#cfg-load-warning').isVisible(), false);
    });
  });

  it('does not open when neither the file nor the defaults can be read', async () => {
    const shell = { responses: { GetConfig: { value: '{' }, GetDefaultConfig: { error: 'no defaults' } } };
    await suite.run({ shell }, async (t) => {
      await t.page.click('#config-btn');
      await t.settle();
      await t.settle();
      assert.equal(await modalShown(t), false);
      assert.ok(t.consoleLines.some((l) => l.type === 'error' && l.text === 'Open Config Error: no defaults'));
    });
  });

  it('a click on the dimmed backdrop does not close it; About opens the About dialog over it', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.mouse.click(3, 400); // the dimmed backdrop
      assert.equal(await modalShown(t), true);
      await page.click('#cfg-about');
      await page.locator('#about-dialog').waitFor({ state: 'visible' });
      assert.deepEqual((await t.methods()).filter((m) => m === 'BrowserOpenURL'), []);
      assert.equal(await modalShown(t), true);
    });
  });

  it('Start at login shows whether the entry exists and acts at once, outside Save and Cancel', async () => {
    const shell = { config: STORED_TEXT, autostart: { enabled: true, path: '/home/u/.config/autostart/app.tallowick.Tallowick.desktop' } };
    await suite.run({ shell }, async (t) => {
      const { page } = t;
      const box = page.locator('#cfg-autostart');
      const turnedTo = async () => (await t.calls()).filter((c) => c.method === 'SetAutostart').map((c) => c.args[0]);
      await openEditor(t);
      await t.settle();
      assert.equal(await box.isChecked(), true);

      await box.click();
      await t.settle();
      assert.deepEqual(await turnedTo(), [false]);
      assert.equal(await box.isChecked(), false);
      // Nothing left to save: Escape closes without asking, and no save happens.
      await page.keyboard.press('Escape');
      await t.settle();
      assert.equal(await modalShown(t), false);
      assert.deepEqual(await saves(t), []);

      // The switch follows the entry as found at each opening (the desktop may change it too).
      await page.evaluate(() => {
        window.__shell.autostart.enabled = true;
        window.__shell.responses.SetAutostart = { error: 'cannot create /home/u/.config/autostart: Read-only file system' };
      });
      await openEditor(t);
      await t.settle();
      assert.equal(await box.isChecked(), true);
      await box.click();
      await t.settle();
      assert.deepEqual(await turnedTo(), [false, false]);
      assert.equal(await box.isChecked(), true, 'a failed change puts the switch back');
      assert.equal(
        await t.text('#cfg-autostart-msg'),
        'Start at login could not be changed: cannot create /home/u/.config/autostart: Read-only file system',
      );
      await page.click('#cfg-cancel');

      await page.evaluate(() => {
        window.__shell.responses.GetAutostart = { error: 'the home folder is unknown' };
      });
      await openEditor(t);
      await t.settle();
      assert.equal(await box.isDisabled(), true);
      assert.equal(await t.text('#cfg-autostart-msg'), 'Start at login is not available: the home folder is unknown');
    });
  });
});
