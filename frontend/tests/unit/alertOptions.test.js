// SPDX-License-Identifier: GPL-3.0-or-later
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  DAYS_PROBLEM,
  MINUTES_PROBLEM,
  START_PROBLEM,
  confirmingText,
  formatUtcTime,
  localFieldValue,
  maintenanceDays,
  maintenanceText,
  muteChoices,
  parseMaintenance,
  parseUtcTime,
  silenceText,
  timeOfLocalField,
} from '../../src/alertOptions.js';

// Local times are Berlin's, where clocks change: 2026-12-18 07:00 UTC is 08:00 there.
const savedZone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'Europe/Berlin';
});
afterAll(() => {
  process.env.TZ = savedZone;
});

const AT = Date.parse('2026-12-18T07:00:00Z');
const MIN = 60_000;
const HOUR = 60 * MIN;

const days = (...on) => [0, 1, 2, 3, 4, 5, 6].map((d) => on.includes(d));

describe('maintenance days', () => {
  it.each([
    ['Mon', days(0)],
    ['sun', days(6)],
    ['MON-fri', days(0, 1, 2, 3, 4)],
    ['Sat-Mon', days(5, 6, 0)], // ranges wrap
    ['Sun-Sat', days(0, 1, 2, 3, 4, 5, 6)],
    ['Wed-Wed', days(2)],
    ['Mon,Wed,Fri-Sun', days(0, 2, 4, 5, 6)],
    [' Mon , Tue - Wed ', days(0, 1, 2)],
    ['', null],
    ['Monday', null],
    ['Mon-', null],
    ['Mon-Fri-Sat', null],
    ['Mon,,Tue', null],
    ['Mon,', null],
    ['Mon Tue', null],
    ['1-5', null],
  ])('%j', (text, expected) => {
    expect(maintenanceDays(text)).toEqual(expected);
  });
});

describe('maintenance windows typed in a row', () => {
  it.each([
    ['', undefined],
    ['  ;  ', undefined],
    ['Mon-Fri 02:00 60', [{ days: 'Mon-Fri', start: '02:00', minutes: 60 }]],
    [
      'Mon-Fri 02:00 60; Sat 03:00 30;',
      [
        { days: 'Mon-Fri', start: '02:00', minutes: 60 },
        { days: 'Sat', start: '03:00', minutes: 30 },
      ],
    ],
    ['  sat-mon   23:30  1440 ', [{ days: 'sat-mon', start: '23:30', minutes: 1440 }]],
    ['Mon,Wed 00:00 1', [{ days: 'Mon,Wed', start: '00:00', minutes: 1 }]],
  ])('%j reads', (text, value) => {
    expect(parseMaintenance(text)).toEqual({ value });
  });

  it.each([
    ['Mon-Fri 02:00', 'write days, start and minutes'],
    ['Mon, Wed 02:00 60', 'write days, start and minutes'], // blanks split the days
    ['Weekdays 02:00 60', DAYS_PROBLEM],
    ['Mon-Fri 2:00 60', START_PROBLEM],
    ['Mon-Fri 24:00 60', START_PROBLEM],
    ['Mon-Fri 02:00 0', MINUTES_PROBLEM],
    ['Mon-Fri 02:00 1441', MINUTES_PROBLEM],
    ['Mon-Fri 02:00 1.5', MINUTES_PROBLEM],
    ['Mon 01:00 30; Tue 25:00 30', '"Tue 25:00 30": start must be HH:MM'],
  ])('%j is refused: %s', (text, problem) => {
    const result = parseMaintenance(text);
    expect(result.value).toBeUndefined();
    expect(result.error).toContain(problem);
  });

  it('shows stored windows in the same form, and those that do not read as they are', () => {
    const stored = [
      { days: 'Mon-Fri', start: '02:00', minutes: 60 },
      { days: 'Sat', start: '03:00', minutes: 30 },
    ];
    expect(maintenanceText(stored)).toBe('Mon-Fri 02:00 60; Sat 03:00 30');
    expect(parseMaintenance(maintenanceText(stored))).toEqual({ value: stored });
    expect(maintenanceText([{ days: 'Xyz', start: '25:00', minutes: 0 }, null])).toBe('Xyz 25:00 0; ');
    expect(maintenanceText(undefined)).toBe('');
  });
});

describe('mute times', () => {
  it.each([
    ['2026-12-18T07:00:00Z', AT],
    ['2026-12-18t07:00:00z', AT],
    ['2026-12-18T08:00:00+01:00', AT],
    ['2026-12-18T01:30:00-05:30', AT],
    ['2026-12-18T07:00:00.250Z', AT + 250],
    ['9999-12-31T23:59:59Z', Date.UTC(9999, 11, 31, 23, 59, 59)],
    ['0001-01-01T00:00:00Z', -62135596800000],
    ['2026-12-18T07:00:00', null],
    ['2026-12-18 07:00:00Z', null],
    ['2026-02-29T00:00:00Z', null],
    ['2026-12-18T24:00:00Z', null],
    ['2026-12-18T07:00:00+0100', null],
    ['tomorrow', null],
    [undefined, null],
  ])('%j reads as %j', (text, ms) => {
    expect(parseUtcTime(text)).toBe(ms);
  });

  it('writes UTC to the second and reads its own text back', () => {
    expect(formatUtcTime(AT + 999)).toBe('2026-12-18T07:00:00Z');
    expect(formatUtcTime(0)).toBe('1970-01-01T00:00:00Z');
    expect(parseUtcTime(formatUtcTime(AT + 61_000))).toBe(AT + 61_000);
  });

  it('turns a local date-time field into the instant it names and back', () => {
    expect(localFieldValue(AT)).toBe('2026-12-18T08:00');
    expect(timeOfLocalField('2026-12-18T08:00')).toBe(AT);
    // Summer time: 08:00 in Berlin is 06:00 UTC.
    expect(timeOfLocalField('2026-07-01T08:00')).toBe(Date.parse('2026-07-01T06:00:00Z'));
    expect(timeOfLocalField('')).toBeNull();
    expect(timeOfLocalField('2026-12-18')).toBeNull();
  });

  it('offers spans from now, tomorrow morning in local time, and for good', () => {
    // 23:30 in Berlin: tomorrow 08:00 is the next calendar day's morning.
    const lateEvening = Date.parse('2026-12-18T22:30:00Z');
    expect(muteChoices(lateEvening + 400)).toEqual([
      { label: 'Mute for 1 h', until: '2026-12-18T23:30:00Z' },
      { label: 'Mute for 4 h', until: '2026-12-19T02:30:00Z' },
      { label: 'Mute for 8 h', until: '2026-12-19T06:30:00Z' },
      { label: 'Mute until tomorrow 08:00', until: '2026-12-19T07:00:00Z' },
      { label: 'Mute until I unmute', until: '9999-12-31T23:59:59Z' },
    ]);
    // Across the change to summer time, tomorrow 08:00 is still 08:00 local.
    expect(muteChoices(Date.parse('2026-03-28T12:00:00Z'))[3].until).toBe('2026-03-29T06:00:00Z');
    expect(muteChoices(AT, true).at(-1)).toEqual({ label: 'Unmute', until: '' });
  });
});

describe('notes of a held-back alert', () => {
  it.each([
    [{ kind: 'muted', until: AT + HOUR }, 'muted until 09:00'],
    [{ kind: 'maintenance', until: AT + 2 * HOUR + 30 * MIN }, 'maintenance until 10:30'],
    // Not today: the date as well.
    [{ kind: 'muted', until: AT + 24 * HOUR }, 'muted until 19 Dec 08:00'],
    [{ kind: 'maintenance', until: Date.parse('2027-01-02T02:00:00Z') }, 'maintenance until 2 Jan 2027 03:00'],
    [{ kind: 'muted', until: null }, 'muted until I unmute'],
    [{ kind: 'muted', until: Date.UTC(9999, 11, 31, 23, 59, 59) }, 'muted until I unmute'],
    [{ kind: 'maintenance', until: null }, 'maintenance'],
    [{ kind: 'snoozed', until: AT }, ''],
    [null, ''],
    [undefined, ''],
  ])('%j reads %j', (silence, text) => {
    expect(silenceText(silence, AT)).toBe(text);
  });

  it.each([
    [{ count: 2, of: 3 }, 'confirming 2 of 3'],
    [{ count: 1, of: 1 }, 'confirming 1 of 1'],
    [{ count: 4, of: 3 }, ''],
    [{ count: 0, of: 3 }, ''],
    [{ count: '2', of: 3 }, ''],
    [null, ''],
    [undefined, ''],
  ])('%j reads %j', (confirming, text) => {
    expect(confirmingText(confirming)).toBe(text);
  });
});
