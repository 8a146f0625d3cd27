// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  attentionRank,
  checksTitle,
  durationText,
  historyStartText,
  markWord,
  pausedSinceText,
  percentText,
  reasonText,
  sizeText,
  sortRows,
  sparkGeometry,
  statusTone,
  summaryText,
  uptimeCell,
} from '../../src/summary.js';
import { stateWords, targetWords } from '../../src/filter.js';

describe('summary line', () => {
  it.each([
    [{ down: 2, slow: 1, up: 5 }, '2 DOWN · 1 SLOW · 5 UP'],
    [{ down: 0, slow: 0, up: 1000 }, '0 DOWN · 0 SLOW · 1000 UP'],
    // Counts that are not whole non-negative numbers are taken as none.
    [{ down: -1, slow: '3', up: 1.5 }, '0 DOWN · 0 SLOW · 0 UP'],
    [null, '0 DOWN · 0 SLOW · 0 UP'],
    // Paused targets are told last, and only when there are some.
    [{ down: 1, slow: 0, up: 4, paused: 2 }, '1 DOWN · 0 SLOW · 4 UP · 2 PAUSED'],
    [{ down: 1, slow: 0, up: 4, paused: 0 }, '1 DOWN · 0 SLOW · 4 UP'],
    [{ down: 0, slow: 0, up: 0, paused: -2 }, '0 DOWN · 0 SLOW · 0 UP'],
    // The computer offline is told after every count, and only when App says true.
    [{ down: 0, slow: 0, up: 3, paused: 1, offline: true }, '0 DOWN · 0 SLOW · 3 UP · 1 PAUSED · this computer is offline'],
    [{ down: 1, slow: 0, up: 3, offline: true }, '1 DOWN · 0 SLOW · 3 UP · this computer is offline'],
    [{ down: 1, slow: 0, up: 3, offline: 'yes' }, '1 DOWN · 0 SLOW · 3 UP'],
  ])('%j reads %j', (summary, text) => {
    expect(summaryText(summary)).toBe(text);
  });
});

describe('durationText', () => {
  const s = 1000;
  const min = 60 * s;
  const h = 60 * min;
  const d = 24 * h;
  it.each([
    [0, '0 s'],
    [-500, '0 s'], // clocks a little apart
    [59_999, '59 s'],
    [min, '1 min'],
    [h - 1, '59 min'],
    [3 * h + 12 * min + 59 * s, '3 h 12 min'],
    [3 * h, '3 h'],
    [d - 1, '23 h 59 min'],
    [2 * d + 4 * h + 30 * min, '2 d 4 h'],
    [40 * d, '40 d'],
    [null, ''],
    [Number.NaN, ''],
  ])('%j ms is %j', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });
});

describe('uptime cells', () => {
  it.each([
    [1, '100 %'],
    [0.99996, '99.99 %'], // never rounded up to a perfect figure
    [0.9965, '99.65 %'],
    [0.999, '99.9 %'],
    [0.5, '50 %'],
    [0, '0 %'],
    [0.29, '29 %'], // 0.29 * 10000 is 2899.9999…
    [null, '—'],
    [undefined, '—'],
  ])('ratio %j shows %j', (ratio, text) => {
    expect(percentText(ratio)).toBe(text);
  });

  it('tells the check count in the tooltip', () => {
    expect(checksTitle('day', { ratio: 0.5, checks: 1440 })).toBe('1,440 checks in the last 24 h');
    expect(checksTitle('week', { ratio: 1, checks: 1 })).toBe('1 check in the last 7 d');
    expect(checksTitle('month', { ratio: null, checks: 0 })).toBe('no checks in the last 30 d');
  });
});

describe('sizeText', () => {
  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1000, '1.0 KB'],
    [12_345_678, '12.3 MB'],
    [999_960, '1.0 MB'], // not "1000.0 KB"
    [3e9, '3.0 GB'],
    [-1, '—'],
    [undefined, '—'],
  ])('%j bytes is %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('sparkGeometry', () => {
  const point = (seconds, down = 0) => ({ t: 0, seconds, down });

  it('scales to the slowest hour, breaks where an hour has no time and marks DOWN hours', () => {
    const spark = [point(1), point(0.5), point(null, 3), point(null, 0), point(0), point(1)];
    // 6 points over 100 px: 20 px apart; 1 s at the top (y 1), 0 s at the bottom (y 19).
    expect(sparkGeometry(spark, 100, 20)).toEqual({ path: 'M0 1 L20 10 M80 19 L100 1', downs: [40] });
  });

  it('draws a lone hour between gaps as a short stroke, and nothing for no answers at all', () => {
    expect(sparkGeometry([point(null), point(2), point(null, 1)], 10, 20).path).toBe('M4.5 1 h1');
    expect(sparkGeometry([point(null, 2), point(null, 1)], 10, 20)).toEqual({ path: '', downs: [0, 10] });
    expect(sparkGeometry(undefined, 10, 20)).toEqual({ path: '', downs: [] });
    // All hours at zero seconds lie on the bottom line rather than dividing by zero.
    expect(sparkGeometry([point(0), point(0)], 10, 20).path).toBe('M0 19 L10 19');
  });
});

describe('historyStartText', () => {
  const day = (ms) => new Date(ms).toISOString().slice(0, 10);
  const from = Date.parse('2026-03-01T00:00:00Z');
  it('tells where the history starts only when it starts within the period shown', () => {
    // Said once: the rule about renaming stands beside it on its own line.
    expect(historyStartText(Date.parse('2026-03-04T10:00:00Z'), from, day)).toBe('History starts 2026-03-04.');
    expect(historyStartText(from, from, day)).toBe('');
    expect(historyStartText(from - 1, from, day)).toBe('');
    expect(historyStartText(null, from, day)).toBe('No history yet.');
  });
});

describe('paused targets', () => {
  it('mark PAUSED whatever their last status, and only when paused is true', () => {
    expect([statusTone('DOWN', true), markWord('DOWN', true)]).toEqual(['paused', 'PAUSED']);
    expect([statusTone(null, true), markWord(null, true)]).toEqual(['paused', 'PAUSED']);
    expect([statusTone('DOWN', false), markWord('DOWN', false)]).toEqual(['down', 'DOWN']);
    expect([statusTone('UP', 'yes'), markWord(null)]).toEqual(['up', '—']);
  });

  // Local dates: the text is the same in any time zone the tests run in.
  const at = (month, day, hour, minute, year = 2026) => new Date(year, month - 1, day, hour, minute).getTime();
  const now = at(10, 25, 13, 5);
  it.each([
    [at(10, 25, 12, 40), 'paused 12:40'],
    [at(10, 25, 0, 0), 'paused 00:00'],
    [at(10, 24, 23, 59), 'paused 24 Oct 23:59'],
    [at(1, 2, 8, 5), 'paused 2 Jan 08:05'],
    [at(12, 31, 9, 0, 2025), 'paused 31 Dec 2025'],
    [null, 'paused'],
    [undefined, 'paused'],
    [Number.NaN, 'paused'],
  ])('paused at %j reads %j', (pausedAt, text) => {
    expect(pausedSinceText(pausedAt, now)).toBe(text);
  });
});

describe('the board\'s order', () => {
  const row = (name, fields = {}) => ({ target: { labelName: name, labelServer: 'S', status: 'UP', ...fields } });
  const muted = { silence: { kind: 'muted', until: null } };
  const rows = [
    row('up-a', { lastSeconds: 0.2, since: 50, uptime: { day: { ratio: 0.99, checks: 10 } } }),
    row('paused-down', { status: 'DOWN', paused: true, pausedAt: 90, uptime: { day: { ratio: 0.2, checks: 10 } } }),
    row('muted-down', { status: 'DOWN', ...muted, lastSeconds: 10 }),
    row('never', { status: null, lastSeconds: null }),
    row('down-a', { status: 'DOWN', lastSeconds: 10, since: 80, uptime: { day: { ratio: 0.5, checks: 10 } } }),
    row('slow', { status: 'SLOW', lastSeconds: 3, uptime: { day: { ratio: 0.99, checks: 10 } } }),
    row('maintained-down', { status: 'DOWN', silence: { kind: 'maintenance', until: 100 }, lastSeconds: 1 }),
    row('Up-b', { lastSeconds: 0.2, since: 60, uptime: { day: { ratio: null, checks: 0 } } }),
  ];
  const names = (column, direction) => sortRows(rows, column, direction).map((r) => r.target.labelName);

  it('leads with trouble: DOWN, SLOW, UP, never checked, muted, paused, each in configuration order', () => {
    expect(names('status', 'ascending')).toEqual(['down-a', 'maintained-down', 'slow', 'up-a', 'Up-b', 'never', 'muted-down', 'paused-down']);
    expect(names('status', 'descending')).toEqual(['paused-down', 'muted-down', 'never', 'up-a', 'Up-b', 'slow', 'down-a', 'maintained-down']);
    // A muted and paused target is paused; a maintenance window is no mute.
    expect(attentionRank({ status: 'DOWN', paused: true, ...muted })).toBeGreaterThan(attentionRank({ status: 'DOWN', ...muted }));
    expect(attentionRank({ status: 'DOWN', silence: { kind: 'maintenance' } })).toBe(attentionRank({ status: 'DOWN' }));
  });

  it.each([
    // Rows without a figure go last in either direction; rows alike keep their configuration order.
    ['day', 'ascending', ['paused-down', 'down-a', 'up-a', 'slow', 'muted-down', 'never', 'maintained-down', 'Up-b']],
    ['day', 'descending', ['up-a', 'slow', 'down-a', 'paused-down', 'muted-down', 'never', 'maintained-down', 'Up-b']],
    ['last', 'descending', ['muted-down', 'down-a', 'slow', 'maintained-down', 'up-a', 'Up-b', 'paused-down', 'never']],
    // The latest change first: paused since 90, DOWN since 80.
    ['since', 'ascending', ['paused-down', 'down-a', 'Up-b', 'up-a', 'muted-down', 'never', 'slow', 'maintained-down']],
    // Names by the reader's rules: case aside.
    ['target', 'ascending', ['down-a', 'maintained-down', 'muted-down', 'never', 'paused-down', 'slow', 'up-a', 'Up-b']],
  ])('by %s, %s', (column, direction, order) => {
    expect(names(column, direction)).toEqual(order);
  });
});

describe('uptime spans', () => {
  const now = new Date(2026, 9, 25, 13, 0).getTime();
  const HOUR = 3600_000;
  const some = { ratio: 0.991, checks: 12 };
  it.each([
    // History younger than the period: the span it covers, in its largest unit.
    ['week', some, now - 3 * HOUR - 59 * 60_000, { text: '99.1 %', span: '3 h', title: '99.1 % over the last 3 h (history starts 09:01)' }],
    ['day', some, now - 45 * 60_000, { text: '99.1 %', span: '45 min', title: '99.1 % over the last 45 min (history starts 12:15)' }],
    ['month', some, now - 10 * 24 * HOUR, { text: '99.1 %', span: '10 d', title: '99.1 % over the last 10 d (history starts 15 Oct 13:00)' }],
    // As old as the period or older: the ratio alone.
    ['day', some, now - 24 * HOUR, { text: '99.1 %', span: '', title: '12 checks in the last 24 h' }],
    ['day', some, null, { text: '99.1 %', span: '', title: '12 checks in the last 24 h' }],
    // No check in the period.
    ['week', { ratio: null, checks: 0 }, now - HOUR, { text: '—', span: '', title: 'no checks in the last 7 d' }],
    ['week', undefined, null, { text: '—', span: '', title: 'no checks in the last 7 d' }],
  ])('%s %j from %j', (period, uptime, firstAt, cell) => {
    expect(uptimeCell(period, uptime, firstAt, now)).toEqual(cell);
  });
});

describe('reasons and filter words', () => {
  it.each([
    [{ status: 'DOWN', lastMessage: 'HTTP 503 Service Unavailable' }, 'HTTP 503 Service Unavailable'],
    [{ status: 'DOWN', lastMessage: '' }, 'no answer'],
    [{ status: 'SLOW', lastSeconds: 2.5, lastMessage: '' }, 'Slow answer: 2.500 s'],
    [{ status: 'UP', lastMessage: 'OK' }, ''],
    [{ status: 'DOWN', lastMessage: 'HTTP 503', paused: true }, ''],
    [{ status: null }, ''],
  ])('%j reads %j', (target, text) => {
    expect(reasonText(target)).toBe(text);
  });

  it('gives a row its target\'s words and its state\'s', () => {
    expect(targetWords({ labelName: 'Shop', labelServer: 'Web1', url: 'https://Shop.example' })).toBe('shop web1 https://shop.example');
    expect([
      stateWords({ status: 'DOWN' }),
      stateWords({ status: 'UP', silence: { kind: 'muted' } }),
      stateWords({ status: 'DOWN', paused: true }),
      stateWords({ status: null }),
    ]).toEqual(['down', 'up muted', 'paused', '']);
  });
});
