// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { failingBannerText, mailNoticeText, outboxStateText } from '../../src/mail.js';

// Local times: the texts are the same in any time zone the tests run in.
const at = (day, hour, minute) => new Date(2026, 0, day, hour, minute).getTime();
const now = at(5, 14, 0);

describe('mail notices', () => {
  const outcome = { at: now, subject: 'DOWN: www.kernel.org', recipients: 'ops@example.com', error: '', key: null };
  it.each([
    [{ sent: true, nextAt: null, dropped: false }, 'Mail sent: DOWN: www.kernel.org'],
    // A retry is planned: told when.
    [{ sent: false, error: 'connect: connection refused', nextAt: at(5, 14, 2) }, 'Mail not sent: DOWN: www.kernel.org: connect: connection refused (next try 14:02)'],
    [{ sent: false, error: '421 try later', nextAt: at(6, 0, 10) }, 'Mail not sent: DOWN: www.kernel.org: 421 try later (next try 2026-01-06 00:10)'],
    // No retry (a test mail): as before.
    [{ sent: false, error: '550 mailbox unavailable', nextAt: null }, 'Mail not sent: DOWN: www.kernel.org: 550 mailbox unavailable'],
    [{ sent: false, error: '550 mailbox unavailable' }, 'Mail not sent: DOWN: www.kernel.org: 550 mailbox unavailable'],
    // Given up: the error was told with each attempt.
    [{ sent: false, error: 'timeout', nextAt: null, dropped: true }, 'Mail dropped after 24 h: DOWN: www.kernel.org'],
  ])('%j reads %j', (fields, text) => {
    expect(mailNoticeText({ ...outcome, ...fields }, now)).toBe(text);
  });
});

describe('outbox entries', () => {
  const entry = (fields) => ({ id: 7, key: null, subject: 's', recipients: '', createdAt: at(5, 9, 0), attempts: 0, lastAttemptAt: null, lastError: '', nextAt: null, doneAt: null, held: false, ...fields });
  it.each([
    [{ state: 'sent', attempts: 1, doneAt: at(5, 9, 1) }, 'sent 09:01'],
    [{ state: 'sent', attempts: 3, doneAt: at(4, 23, 59) }, 'sent 2026-01-04 23:59'],
    [{ state: 'sent', doneAt: null }, 'sent'],
    [{ state: 'waiting', attempts: 0, nextAt: at(5, 14, 0) }, 'waiting — first try at 14:00'],
    [{ state: 'waiting', attempts: 2, lastError: 'connect: connection refused', nextAt: at(5, 14, 10) }, 'waiting — attempt 2 failed: connect: connection refused; next try 14:10'],
    [{ state: 'waiting', attempts: 9, lastError: '421 busy', nextAt: at(6, 1, 0) }, 'waiting — attempt 9 failed: 421 busy; next try 2026-01-06 01:00'],
    // Held while the computer is offline, whatever its attempts so far.
    [{ state: 'waiting', attempts: 0, held: true, nextAt: at(5, 14, 0) }, 'waiting — computer offline'],
    [{ state: 'waiting', attempts: 3, held: true, lastError: 'timeout', nextAt: at(5, 14, 0) }, 'waiting — computer offline'],
    [{ state: 'dropped', attempts: 28, lastError: '535 authentication failed', doneAt: at(5, 9, 0) }, 'dropped after 24 h: 535 authentication failed'],
  ])('%j reads %j', (fields, text) => {
    expect(outboxStateText(entry(fields), now)).toBe(text);
  });

  it.each([
    [at(5, 13, 58), 'Mail delivery failing since 13:58'],
    [at(4, 22, 5), 'Mail delivery failing since 2026-01-04 22:05'],
    [null, null],
    [undefined, null],
  ])('failing since %j: banner %j', (since, text) => {
    expect(failingBannerText(since, now)).toBe(text);
  });
});
