// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSuite } from './harness.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

// The page's clock stands at 09:10 on 5 January 2026, in UTC.
const AT = (hhmm, day = 5) => Date.parse(`2026-01-0${day}T${hhmm}:00Z`);
const OPTIONS = { clock: true, timezoneId: 'UTC' };
const KERNEL = '["Srv002","www.kernel.org","https://www.kernel.org"]';

const entry = (id, fields) => ({
  id,
  key: KERNEL,
  subject: 'DOWN: www.kernel.org',
  recipients: 'ops@example.com',
  createdAt: AT('09:00'),
  state: 'waiting',
  attempts: 0,
  lastAttemptAt: null,
  lastError: '',
  nextAt: null,
  doneAt: null,
  held: false,
  ...fields,
});

const OUTBOX = () => ({
  failingSince: AT('09:02'),
  entries: [
    entry(15, { createdAt: AT('09:09'), nextAt: AT('09:09') }),
    entry(14, { createdAt: AT('09:05'), subject: 'DOWN: api.example.net', attempts: 0, held: true, nextAt: AT('09:11') }),
    entry(13, { createdAt: AT('09:02'), attempts: 3, lastAttemptAt: AT('09:04'), lastError: 'connect: connection refused', nextAt: AT('09:14') }),
    entry(12, { createdAt: AT('08:40'), subject: 'RECOVERY: www.debian.org', state: 'sent', attempts: 1, doneAt: AT('08:41') }),
    entry(11, { createdAt: AT('08:00', 4), subject: 'DOWN: status.example.org', state: 'dropped', attempts: 28, lastError: '535 authentication failed', doneAt: AT('08:00') }),
    entry(10, { key: null, createdAt: AT('07:00', 4), subject: 'Tallowick started', recipients: '', state: 'sent', attempts: 1, doneAt: AT('07:01', 4) }),
  ],
});

// Each row as its cells read, the buttons' labels after the state.
const table = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#mail-list tbody tr')].map((row) => [
      ...[...row.cells].slice(0, 4).map((cell) => cell.textContent),
      row.querySelector('.mail-state').textContent,
      ...[...row.querySelectorAll('button')].map((button) => button.textContent),
    ]),
  );
const reads = async (t) => (await t.calls()).filter((c) => c.method === 'GetOutbox');
const shown = (t, selector) => t.page.locator(selector).isVisible();

async function openMail(t) {
  await t.page.click('#view-mail');
  await t.settle();
}

describe('the Mail view', () => {
  it('lists the outbox with each entry\'s state, and the failing banner while deliveries fail', async () => {
    await suite.run({ ...OPTIONS, shell: { outbox: OUTBOX() } }, async (t) => {
      const { page } = t;
      // Not read while the view is not shown.
      await t.emit('outboxChanged');
      await t.settle();
      assert.deepEqual(await reads(t), []);

      await openMail(t);
      assert.deepEqual((await reads(t)).map((c) => c.args), [[200]]);
      assert.deepEqual(await table(page), [
        ['2026-01-05 09:09', 'Mail', 'DOWN: www.kernel.org', 'ops@example.com', 'waiting — first try at 09:09', 'Retry now', 'Discard'],
        ['2026-01-05 09:05', 'Mail', 'DOWN: api.example.net', 'ops@example.com', 'waiting — computer offline', 'Retry now', 'Discard'],
        ['2026-01-05 09:02', 'Mail', 'DOWN: www.kernel.org', 'ops@example.com', 'waiting — attempt 3 failed: connect: connection refused; next try 09:14', 'Retry now', 'Discard'],
        ['2026-01-05 08:40', 'Mail', 'RECOVERY: www.debian.org', 'ops@example.com', 'sent 08:41'],
        ['2026-01-04 08:00', 'Mail', 'DOWN: status.example.org', 'ops@example.com', 'dropped after 24 h: 535 authentication failed'],
        ['2026-01-04 07:00', 'Mail', 'Tallowick started', '', 'sent 2026-01-04 07:01'],
      ]);
      assert.equal(await shown(t, '#mail-banner'), true);
      assert.equal(await t.text('#mail-banner'), 'Mail delivery failing since 09:02');
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll('.mail-state')].map((s) => s.className)),
        ['waiting', 'waiting', 'waiting', 'sent', 'failed', 'sent'].map((kind) => `mail-state mail-${kind}`),
      );

      // A burst of changes costs two reads, and the list ends on the outbox as it now is.
      await page.evaluate(() => {
        const { outbox } = window.__shell;
        outbox.failingSince = null;
        outbox.entries[2] = { ...outbox.entries[2], state: 'sent', doneAt: outbox.entries[2].nextAt };
        for (let n = 0; n < 1000; n++) window.__shell.emit('outboxChanged');
      });
      await t.settle();
      assert.equal((await reads(t)).length, 3);
      assert.equal(await shown(t, '#mail-banner'), false);
      assert.deepEqual((await table(page))[2], ['2026-01-05 09:02', 'Mail', 'DOWN: www.kernel.org', 'ops@example.com', 'sent 09:14']);

      // Shown again: read again. An empty outbox says so.
      await page.evaluate(() => {
        window.__shell.outbox = { failingSince: null, entries: [] };
      });
      await page.click('#view-log');
      await openMail(t);
      assert.equal(await t.text('#mail-list'), 'No alerts have been sent yet.');
      assert.equal((await reads(t)).length, 4);

      await page.evaluate(() => {
        window.__shell.responses.GetOutbox = { error: 'outbox.sqlite3: database is locked' };
      });
      await t.emit('outboxChanged');
      await t.settle();
      assert.equal(await t.text('#mail-error'), 'The alerts could not be read: outbox.sqlite3: database is locked');
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('Retry now and Discard act on the entry\'s id; a discarded row goes at once, a refusal is told', async () => {
    const shell = { outbox: OUTBOX(), responses: { DiscardOutbox: { hold: true } } };
    await suite.run({ ...OPTIONS, shell }, async (t) => {
      const { page } = t;
      await openMail(t);
      const ids = () => page.evaluate(() => [...document.querySelectorAll('#mail-list tbody tr')].map((r) => Number(r.dataset.id)));
      const row = (id) => `#mail-list tr[data-id="${id}"]`;
      const acted = async () => (await t.calls()).filter((c) => /Outbox$/.test(c.method) && c.method !== 'GetOutbox').map((c) => [c.method, ...c.args]);

      await page.click(`${row(13)} .mail-retry`);
      await t.settle();
      assert.deepEqual(await acted(), [['RetryOutbox', 13]]);
      assert.equal(await shown(t, '#mail-error'), false);

      // The row leaves before App answers, and stays gone once it has.
      await page.click(`${row(15)} .mail-discard`);
      assert.deepEqual(await ids(), [14, 13, 12, 11, 10]);
      assert.deepEqual((await acted()).at(-1), ['DiscardOutbox', 15]);
      await page.evaluate(() => window.__shell.release('DiscardOutbox'));
      await t.settle();
      assert.deepEqual(await ids(), [14, 13, 12, 11, 10]);

      // A read asked for before App removed the entry answers without it being shown again.
      await page.evaluate(() => {
        window.__shell.responses = { GetOutbox: { hold: true } };
        window.__stale = structuredClone(window.__shell.outbox);
      });
      await t.emit('outboxChanged');
      await t.settle();
      await page.click(`${row(14)} .mail-discard`);
      await t.settle();
      await page.evaluate(() => window.__shell.release('GetOutbox', { value: window.__stale }));
      await t.settle();
      assert.deepEqual(await ids(), [13, 12, 11, 10]);
      await page.evaluate(() => window.__shell.release('GetOutbox'));
      await t.settle();
      assert.deepEqual(await ids(), [13, 12, 11, 10]);
      assert.deepEqual(await page.evaluate(() => window.__shell.heldMethods()), []);

      // Refused: told in the view's error line; a refused Discard brings its row back.
      await page.evaluate(() => {
        window.__shell.responses = {
          RetryOutbox: { error: 'mail 13 is not waiting' },
          DiscardOutbox: { error: 'mail 13 is not waiting' },
        };
      });
      await page.click(`${row(13)} .mail-retry`);
      await t.settle();
      assert.equal(await t.text('#mail-error'), 'The alert could not be retried: mail 13 is not waiting');
      await page.click(`${row(13)} .mail-discard`);
      await t.settle();
      assert.equal(await t.text('#mail-error'), 'The alert could not be discarded: mail 13 is not waiting');
      assert.deepEqual(await ids(), [13, 12, 11, 10]);
      assert.equal(await shown(t, '#mail-error'), true, 'a read that succeeds leaves an action\'s error shown');
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('tells every mail attempt as a notice, with its next try or its end, and follows it in the list', async () => {
    await suite.run({ ...OPTIONS, shell: { outbox: OUTBOX() } }, async (t) => {
      const { page } = t;
      await openMail(t);
      const outcome = { at: AT('09:10'), subject: 'DOWN: www.kernel.org', recipients: 'ops@example.com', sent: false, error: 'connect: connection refused', key: KERNEL, nextAt: null, dropped: false };
      await t.emit('mailOutcome', { ...outcome, subject: 'RECOVERY: www.kernel.org', sent: true, error: '' });
      await t.emit('mailOutcome', { ...outcome, nextAt: AT('09:40') });
      await t.emit('mailOutcome', { ...outcome, subject: 'DOWN: status.example.org', error: 'timeout', dropped: true });
      await t.emit('mailOutcome', { ...outcome, subject: 'Tallowick test mail', error: '550 mailbox unavailable' });
      await t.settle();
      assert.deepEqual(await page.locator('.status-toast-item').allTextContents(), [
        'Mail sent: RECOVERY: www.kernel.org',
        'Mail not sent: DOWN: www.kernel.org: connect: connection refused (next try 09:40)',
        'Mail dropped after 24 h: DOWN: status.example.org',
        'Mail not sent: Tallowick test mail: 550 mailbox unavailable',
      ]);
      assert.ok((await reads(t)).length >= 2, 'the list was read again');
      assert.equal(await page.getAttribute('#view-mail', 'aria-pressed'), 'true');
    });
  });
});

describe('a computer without network', () => {
  it('is told on the summary line after the counts and above the board\'s rows, while it lasts', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      assert.equal(await shown(t, '#board-offline'), false);
      await t.emit('summary', { down: 0, slow: 0, up: 3, paused: 0, offline: true });
      assert.equal(await t.text('#summary-line'), '0 DOWN · 0 SLOW · 3 UP · this computer is offline');
      assert.equal(await t.text('#summary-line .summary-offline'), 'this computer is offline');
      assert.equal(await shown(t, '#board-offline'), true);
      assert.equal(await t.text('#board-offline'), 'this computer is offline: sites it cannot reach are not called DOWN and mail waits');
      // Above the rows.
      assert.equal(await page.evaluate(() => document.getElementById('board-offline').compareDocumentPosition(document.getElementById('board-rows')) & Node.DOCUMENT_POSITION_FOLLOWING), 4);

      // A paused count that comes meanwhile goes before it.
      await t.emit('summary', { down: 0, slow: 0, up: 2, paused: 1, offline: true });
      assert.equal(await t.text('#summary-line'), '0 DOWN · 0 SLOW · 2 UP · 1 PAUSED · this computer is offline');
      await t.emit('summary', { down: 1, slow: 0, up: 2, paused: 1, offline: false });
      assert.equal(await t.text('#summary-line'), '1 DOWN · 0 SLOW · 2 UP · 1 PAUSED');
      assert.equal(await page.locator('.summary-offline').count(), 0);
      assert.equal(await shown(t, '#board-offline'), false);
    });
  });
});
