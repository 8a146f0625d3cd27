// SPDX-License-Identifier: GPL-3.0-or-later
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chartData, dataStart, dateTimeText, mergeSpans, timeTicks, yTop } from '../../src/chartData.js';

// The axis is tested where clocks change: Berlin leaves summer time on 2026-10-25 at 03:00 local
// (01:00 UTC), so 02:00–03:00 local is lived twice, and enters it on 2026-03-29 at 02:00 local.
const savedZone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'Europe/Berlin';
});
afterAll(() => {
  process.env.TZ = savedZone;
});

const at = (iso) => Date.parse(iso);
const HOUR = 3600_000;

describe('chartData', () => {
  const from = at('2026-01-05T00:00:00Z');
  const bucket = (hour, values, down = 0) => ({ t: from + hour * HOUR, checks: 4, down, slow: 0, ...values });
  const ok = (median) => ({ min: median / 2, median, max: median * 2 });

  it('puts each bucket at its middle, in UTC seconds, with a break where buckets are missing', () => {
    const data = chartData({
      from,
      to: from + 6 * HOUR,
      bucketMs: HOUR,
      // Out of order on purpose; hours 2 and 3 have no checks, hour 4 only DOWN ones.
      buckets: [bucket(1, ok(0.4)), bucket(0, ok(0.2)), bucket(4, { min: null, median: null, max: null }, 4), bucket(5, ok(0.3))],
      incidents: [],
    });
    const s = (hours) => (from + hours * HOUR) / 1000;
    expect(data.x).toEqual([s(0.5), s(1.5), s(2), s(4.5), s(5.5)]);
    expect(data.median).toEqual([0.2, 0.4, null, null, 0.3]);
    expect(data.min).toEqual([0.1, 0.2, null, null, 0.15]);
    expect(data.max).toEqual([0.4, 0.8, null, null, 0.6]);
    expect(data.top).toBe(0.8);
    expect(data.down).toEqual([[from + 4 * HOUR, from + 5 * HOUR]]);
  });

  it('shades DOWN buckets and incidents as one set of periods, cut to the period shown', () => {
    const to = from + 10 * HOUR;
    const data = chartData({
      from,
      to,
      bucketMs: HOUR,
      buckets: [bucket(2, ok(1), 1), bucket(3, ok(1), 2)],
      incidents: [
        { start: to - HOUR / 2, end: null, message: 'ongoing' },
        { start: from + 2.5 * HOUR, end: from + 4.5 * HOUR, message: 'overlaps the buckets' },
        { start: from - 5 * HOUR, end: from + HOUR / 4, message: 'began before the period' },
      ],
    });
    expect(data.down).toEqual([
      [from, from + HOUR / 4],
      [from + 2 * HOUR, from + 4.5 * HOUR],
      [to - HOUR / 2, to],
    ]);
  });

  it('breaks the line only where checks are missing, however short the buckets', () => {
    // The last hour in 5-second buckets, a check a minute: one bucket in twelve holds a check.
    const MINUTE = 60_000;
    const buckets = [0, 1, 2, 5, 6].map((m) => ({ t: from + m * MINUTE, checks: 1, down: 0, slow: 0, ...ok(0.2) }));
    const data = chartData({ from, to: from + 10 * MINUTE, bucketMs: 5000, buckets, incidents: [] }, { intervalMs: MINUTE });
    // Minutes 3 and 4 had no check: one break, after minute 2.
    expect(data.median.map((v) => v !== null)).toEqual([true, true, true, false, true, true]);
    // Without the interval every bucket stands alone.
    const alone = chartData({ from, to: from + 10 * MINUTE, bucketMs: 5000, buckets, incidents: [] });
    expect(alone.median.filter((v) => v === null)).toHaveLength(4);
  });

  it('takes an answer with no buckets or odd fields as an empty chart', () => {
    expect(chartData({ from, to: from + HOUR, buckets: null, incidents: [{ start: 'x' }] })).toMatchObject({
      x: [],
      median: [],
      down: [],
      top: 0,
    });
  });

  it('merges only spans that meet', () => {
    expect(mergeSpans([[5, 6], [1, 3], [3, 4], [2, 2]])).toEqual([[1, 4], [5, 6]]);
  });
});

describe('dataStart', () => {
  const to = at('2026-01-05T12:00:00Z');
  const from = to - 24 * HOUR;
  it.each([
    ['a history older than the period: the period', { firstAt: from - HOUR }, from],
    ['a target watched for an hour: that hour', { firstAt: to - HOUR }, to - HOUR],
    ['a bucket before the first check noted', { firstAt: to - HOUR, buckets: [{ t: to - 2 * HOUR }] }, to - 2 * HOUR],
    ['an incident or a mail first', { firstAt: null, incidents: [{ start: to - 3 * HOUR }], mails: [{ at: to - 4 * HOUR }] }, to - 4 * HOUR],
    ['a history of a minute: ten minutes at least', { firstAt: to - 60_000 }, to - 10 * 60_000],
    ['nothing at all: the period', { firstAt: null, buckets: [] }, from],
  ])('%s', (name, fields, expected) => {
    expect(dataStart({ from, to, ...fields })).toBe(expected);
  });
});

describe('yTop', () => {
  const bands = [{ seconds: 0.3 }, { seconds: 0.8 }, { seconds: 2 }];
  it.each([
    [0.5, 0.8 * 1.08], // the next band above the slowest answer is shown when near
    [0.2, 0.3 * 1.08],
    [0.1, 0.1 * 1.15], // 0.3 s would squash the answers into the bottom third
    [1.2, 2 * 1.08],
    [0.9, 0.9 * 1.15], // 2 s is more than twice the slowest answer
    [3, 3 * 1.15], // above every band
    [0, 1], // nothing to show: one second
  ])('slowest %j s gives %j', (top, expected) => {
    expect(yTop(top, bands)).toBeCloseTo(expected, 9);
  });
});

describe('time axis in local time', () => {
  const labels = (from, to, width) => timeTicks(at(from), at(to), width).map((tick) => `${dateTimeText(tick.t)} ${tick.label}`);

  it('labels local hours across the autumn change: the hour lived twice gets two ticks, 03:00 comes once', () => {
    // 7 hours on 600 px: one tick an hour.
    const ticks = labels('2026-10-24T21:30:00Z', '2026-10-25T04:30:00Z', 600);
    expect(ticks).toEqual([
      '2026-10-25 00:00 25 Oct',
      '2026-10-25 01:00 01:00',
      '2026-10-25 02:00 02:00', // 00:00 UTC, summer time
      '2026-10-25 02:00 02:00', // 01:00 UTC, standard time
      '2026-10-25 03:00 03:00',
      '2026-10-25 04:00 04:00',
      '2026-10-25 05:00 05:00',
    ]);
    const times = timeTicks(at('2026-10-24T21:30:00Z'), at('2026-10-25T04:30:00Z'), 600).map((tick) => tick.t);
    // In real time the ticks are one hour apart throughout: no gap and no overlap.
    expect(times.slice(1).map((t, n) => t - times[n])).toEqual(Array(6).fill(HOUR));
  });

  it('keeps three-hour ticks on local hours divisible by three, the day start showing the date', () => {
    const ticks = timeTicks(at('2026-10-24T12:00:00Z'), at('2026-10-25T12:00:00Z'), 560);
    expect(ticks.map((tick) => tick.label)).toEqual(['15:00', '18:00', '21:00', '25 Oct', '03:00', '06:00', '09:00', '12:00']);
    // 00:00 summer time to 03:00 standard time is four hours of real time.
    const midnight = ticks.find((tick) => tick.label === '25 Oct').t;
    const three = ticks.find((tick) => tick.label === '03:00').t;
    expect(three - midnight).toBe(4 * HOUR);
  });

  it('skips the local hour that does not exist in spring', () => {
    const ticks = timeTicks(at('2026-03-28T23:00:00Z'), at('2026-03-29T03:00:00Z'), 1000);
    // Four hours on 1000 px: half-hour ticks, none from 02:00 to 02:59.
    expect(ticks.map((tick) => tick.label)).toEqual(['29 Mar', '00:30', '01:00', '01:30', '03:00', '03:30', '04:00', '04:30', '05:00']);
  });

  it('puts day ticks at local midnight over 30 days and a change of clocks', () => {
    const ticks = timeTicks(at('2026-10-10T10:00:00Z'), at('2026-11-09T10:00:00Z'), 560);
    expect(ticks.length).toBeGreaterThan(4);
    for (const tick of ticks) expect(dateTimeText(tick.t).endsWith(' 00:00')).toBe(true);
    // Every tick the same number of days apart, whatever the length of the day in between.
    const days = ticks.map((tick) => Math.round(Date.UTC(...dateTimeText(tick.t).slice(0, 10).split('-').map((v, i) => (i === 1 ? v - 1 : +v))) / 86_400_000));
    const steps = new Set(days.slice(1).map((d, n) => d - days[n]));
    expect(steps.size).toBe(1);
    expect(ticks.some((tick) => tick.label === '25 Oct' || tick.label === '26 Oct' || tick.label === '24 Oct')).toBe(true);
  });

  it('labels minutes over the last hour, local minutes where the zone is off by a quarter hour', () => {
    const ticks = timeTicks(at('2026-01-05T09:02:00Z'), at('2026-01-05T10:02:00Z'), 600);
    expect(ticks.map((tick) => tick.label)).toEqual(['10:10', '10:20', '10:30', '10:40', '10:50', '11:00']);
    const saved = process.env.TZ;
    process.env.TZ = 'Asia/Kathmandu'; // UTC+05:45
    try {
      const nepal = timeTicks(at('2026-01-05T09:00:00Z'), at('2026-01-05T10:00:00Z'), 300);
      expect(nepal.map((tick) => tick.label)).toEqual(['14:45', '15:00', '15:15', '15:30', '15:45']);
    } finally {
      process.env.TZ = saved;
    }
  });

  it('gives no ticks for an empty range or no width', () => {
    expect(timeTicks(10, 10, 500)).toEqual([]);
    expect(timeTicks(0, HOUR, 0)).toEqual([]);
  });
});
