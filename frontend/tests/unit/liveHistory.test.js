// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { withLive } from '../../src/liveHistory.js';

const MINUTE = 60_000;
const T = Date.parse('2026-01-05T10:00:00Z');
const result = (minutes, status, seconds = 0.2, message = status === 'DOWN' ? 'refused' : 'OK') => ({ at: T + minutes * MINUTE, status, seconds, message });

// An answer read while the target was DOWN: an incident going since minute 0, a DOWN mail.
const answer = () => ({
  from: T - 60 * MINUTE,
  to: T + 2 * MINUTE,
  bucketMs: 5000,
  buckets: [
    { t: T, checks: 1, down: 1, slow: 0, min: null, median: null, max: null },
    { t: T + MINUTE, checks: 1, down: 1, slow: 0, min: null, median: null, max: null },
  ],
  incidents: [{ start: T, end: null, message: 'refused' }],
  mails: [{ at: T + 1000, subject: 'DOWN: site', recipients: 'ops@example.com', sent: true, error: '' }],
  firstAt: T - 60 * MINUTE,
});

describe('withLive', () => {
  it('closes the ongoing incident at the first result that is not DOWN, adds its point and the RECOVERY mail', () => {
    const mail = { at: T + 3 * MINUTE + 500, subject: 'RECOVERY: site', recipients: 'ops@example.com', sent: false, error: 'timeout', key: 'k' };
    const shown = withLive(answer(), { results: [result(1, 'DOWN'), result(3, 'UP', 0.25), result(4, 'SLOW', 2.5)], mails: [mail] });
    expect(shown.incidents).toEqual([{ start: T, end: T + 3 * MINUTE, message: 'refused' }]);
    expect(shown.buckets.map((b) => [b.t - T, b.checks, b.down, b.slow, b.median])).toEqual([
      [0, 1, 1, 0, null],
      [MINUTE, 1, 1, 0, null], // already in the answer: counted once
      [3 * MINUTE, 1, 0, 0, 0.25],
      [4 * MINUTE, 1, 0, 1, 2.5],
    ]);
    expect(shown.mails.map((m) => [m.subject, m.sent, m.error])).toEqual([
      ['RECOVERY: site', false, 'timeout'],
      ['DOWN: site', true, ''],
    ]);
    expect(shown.to).toBe(T + 4 * MINUTE);
  });

  it('changes nothing that the answer already holds, so a later read can take the same events', () => {
    const read = {
      ...answer(),
      to: T + 5 * MINUTE,
      buckets: [...answer().buckets, { t: T + 3 * MINUTE, checks: 1, down: 0, slow: 0, min: 0.25, median: 0.25, max: 0.25 }],
      incidents: [{ start: T, end: T + 3 * MINUTE, message: 'refused' }],
    };
    const events = { results: [result(0, 'DOWN'), result(3, 'UP', 0.25)], mails: [answer().mails[0]] };
    const shown = withLive(read, events);
    expect(shown.buckets).toEqual(read.buckets);
    expect(shown.incidents).toEqual(read.incidents);
    expect(shown.mails).toEqual(read.mails);
    expect(shown.to).toBe(read.to);
  });

  it('opens an incident at a new failure and keeps events from before the period out', () => {
    const up = { ...answer(), incidents: [{ start: T - 30 * MINUTE, end: T - 20 * MINUTE, message: 'old' }], buckets: [] };
    const shown = withLive(up, { results: [result(-90, 'DOWN'), result(5, 'DOWN', 10, 'timeout'), result(6, 'DOWN')], mails: [{ at: T - 2 * 60 * MINUTE, subject: 'old' }] });
    expect(shown.incidents).toEqual([
      { start: T + 5 * MINUTE, end: null, message: 'timeout' },
      { start: T - 30 * MINUTE, end: T - 20 * MINUTE, message: 'old' },
    ]);
    expect(shown.buckets.map((b) => [b.t - T, b.down])).toEqual([[5 * MINUTE, 1], [6 * MINUTE, 1]]);
    expect(shown.mails).toHaveLength(1);
  });

  it('starts a history that had none at its first result', () => {
    const empty = { from: T - 60 * MINUTE, to: T, bucketMs: 5000, buckets: [], incidents: [], mails: [], firstAt: null };
    expect(withLive(empty, { results: [result(1, 'UP')] }).firstAt).toBe(T + MINUTE);
    expect(withLive(empty, {}).firstAt).toBeNull();
  });
});
