// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_CONFIG, startSuite } from './harness.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const PROTECTED = 'tallowick:v1:QUJDREVGR0hJSktMTU5PUFFSU1RVVldY';
const withChannels = (channels) => {
  const config = JSON.parse(DEFAULT_CONFIG);
  config.settings.channels = channels;
  return JSON.stringify(config, null, 2);
};
const STORED = [
  { kind: 'ntfy', name: 'Phone', url: 'https://ntfy.example/ops', token: PROTECTED, alerts: ['DOWN', 'STILL DOWN'] },
  { kind: 'webhook', name: 'Chat', url: 'http://127.0.0.1:8080/hook', token: '' },
];

async function openEditor(t) {
  await t.page.click('#config-btn');
  await t.page.locator('#config-modal').waitFor({ state: 'visible' });
}

const saves = async (t) => (await t.calls()).filter((c) => c.method === 'SaveConfig').map((c) => c.args[0]);
const row = (index, cls) => `#cfg-channels-list .channel-row:nth-child(${index}) .${cls}`;

// Each row as the user sees it: kind, name, address, what the token field holds, the token's state.
const rows = (t) =>
  t.page.evaluate(() =>
    [...document.querySelectorAll('#cfg-channels-list .channel-row')].map((r) => [
      r.querySelector('.channel-kind').value,
      r.querySelector('.channel-name').value,
      r.querySelector('.channel-url').value,
      r.querySelector('.channel-token').value,
      r.querySelector('.channel-token-state').textContent,
      [...r.querySelectorAll('.channel-alert:checked')].map((box) => box.value).join(','),
    ]),
  );

describe('the Channels card', () => {
  it('shows each channel with whether a token is stored, never the token, and saves edits, additions and removals', async () => {
    await suite.run({ shell: { config: withChannels(STORED) } }, async (t) => {
      const { page } = t;
      await openEditor(t);
      assert.deepEqual(await rows(t), [
        ['ntfy', 'Phone', 'https://ntfy.example/ops', '', 'A token is stored.', 'DOWN,STILL DOWN'],
        ['webhook', 'Chat', 'http://127.0.0.1:8080/hook', '', 'No token.', 'DOWN,RECOVERY,SLOW,STILL DOWN,CERTIFICATE'],
      ]);
      assert.equal(await page.evaluate(() => document.body.innerHTML.includes('QUJDREVG')), false);

      // A new one whose address is refused until it is mended, and whose name must be its own.
      await page.click('#cfg-channel-add');
      await page.selectOption(row(3, 'channel-kind'), 'webhook');
      await page.fill(row(3, 'channel-name'), 'Chat');
      await page.fill(row(3, 'channel-url'), 'ftp://files.example/');
      await page.click('#cfg-save');
      await t.settle();
      assert.deepEqual(await saves(t), []);
      assert.equal(await t.text('#cfg-channel-2-url-msg'), 'Only http and https addresses can be used.');
      assert.equal(await t.text('#cfg-channel-2-name-msg'), 'Another channel has this name.');
      await page.fill(row(3, 'channel-url'), 'https://');
      await page.click('#cfg-save');
      await t.settle();
      assert.match(await t.text('#cfg-channel-2-url-msg'), /^Not an address/);

      await page.fill(row(3, 'channel-name'), 'Home');
      await page.fill(row(3, 'channel-url'), 'https://home.example/alerts');
      await page.fill(row(3, 'channel-token'), 'tk-new');
      await page.uncheck(`${row(3, 'channel-alerts')} input[value="SLOW"]`);
      // The first keeps its token; the second is turned off.
      await page.check(row(2, 'channel-off'));
      await page.click('#cfg-save');
      await t.settle();
      const [saved] = await saves(t);
      assert.deepEqual(saved.settings.channels, [
        STORED[0],
        { ...STORED[1], off: true },
        { kind: 'webhook', name: 'Home', url: 'https://home.example/alerts', token: 'tk-new', alerts: ['DOWN', 'RECOVERY', 'STILL DOWN', 'CERTIFICATE'] },
      ]);

      // Removed, and a stored token forgotten.
      await openEditor(t);
      await page.click(row(2, 'channel-remove'));
      await page.click(row(1, 'channel-forget'));
      assert.equal(await t.text(row(1, 'channel-token-state')), 'No token.');
      await page.click('#cfg-save');
      await t.settle();
      const channels = (await saves(t))[1].settings.channels;
      assert.deepEqual(channels.map((c) => [c.name, c.token]), [['Phone', ''], ['Home', 'tk-new']]);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('refuses a kind it does not know and leaves a file without channels without the member', async () => {
    const unknown = [{ kind: 'sms', name: 'Texts', url: 'https://sms.example/', token: '' }];
    await suite.run({ shell: { config: withChannels(unknown) } }, async (t) => {
      await openEditor(t);
      await t.page.click('#cfg-save');
      await t.settle();
      assert.deepEqual(await saves(t), []);
      assert.equal(await t.text('#cfg-channel-0-kind-msg'), 'Unknown kind "sms": choose ntfy or webhook.');
    });
    await suite.run({}, async (t) => {
      await openEditor(t);
      await t.page.click('#cfg-save');
      await t.settle();
      assert.equal('channels' in (await saves(t))[0].settings, false);
    });
  });

  it('Send test asks App to send to the saved channel and says what came back', async () => {
    const shell = {
      config: withChannels(STORED),
      responses: { TestChannel: { value: { ok: false, status: 401, answer: 'token *** refused' } } },
    };
    await suite.run({ shell }, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.click(row(1, 'channel-test'));
      await t.settle();
      assert.equal(await t.text(row(1, 'channel-test-result')), 'Not delivered (401): token *** refused');
      const tests = (await t.calls()).filter((c) => c.method === 'TestChannel');
      assert.deepEqual(tests.map((c) => c.args), [['Phone']]);

      await page.evaluate(() => {
        window.__shell.responses.TestChannel = { value: { ok: true, status: 200, answer: '{"id":"x"}' } };
      });
      await page.click(row(2, 'channel-test'));
      await t.settle();
      assert.equal(await t.text(row(2, 'channel-test-result')), 'Delivered (200)');

      // Edited and not saved, or new: the saved channel is not what the row shows.
      await page.fill(row(2, 'channel-url'), 'https://elsewhere.example/');
      await page.click(row(2, 'channel-test'));
      await t.settle();
      assert.equal(await t.text(row(2, 'channel-test-result')), 'Save the settings first: the test uses the saved channel.');
      await page.click('#cfg-channel-add');
      await page.click(row(3, 'channel-test'));
      await t.settle();
      assert.equal(await t.text(row(3, 'channel-test-result')), 'Save the settings first: the test uses the saved channel.');
      assert.equal((await t.calls()).filter((c) => c.method === 'TestChannel').length, 2);
    });
  });
});
