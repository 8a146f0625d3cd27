// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { countdownText, wholeSecondsLeft } from '../../src/countdown.js';
import { capOrDefault, errorText, intervalOrDefault } from '../../src/state.js';

describe('countdownText', () => {
  it.each([
    [60, 'Next: 01:00'],
    [5, 'Next: 00:05'],
    [59, 'Next: 00:59'],
    [61, 'Next: 01:01'],
    [3600, 'Next: 60:00'],
    [6000, 'Next: 100:00'],
    [600000, 'Next: 10000:00'],
    [1, 'Next: 00:01'],
    [0, 'Checking...'],
    [-5, 'Checking...'],
  ])('%d seconds left show %s', (seconds, text) => {
    expect(countdownText(seconds)).toBe(text);
  });
});

describe('page state defaults', () => {
  it.each([
    [undefined, 60, 100],
    [null, 60, 100],
    [0, 60, 100],
    [30, 30, 30],
    // The monitor runs every 60 s on a negative interval; a negative cap is honoured.
    [-5, 60, -5],
  ])('%s reads as interval %s and cap %s', (value, interval, cap) => {
    expect(intervalOrDefault(value)).toBe(interval);
    expect(capOrDefault(value)).toBe(cap);
  });

  it.each([
    [0, 0],
    [12, 12],
    [59.2, 60],
    [0.001, 1],
    [-1, null],
    [NaN, null],
    [Infinity, null],
    ['30', null],
    [undefined, null],
  ])('the shell\'s %s seconds until the next check count down from %s', (value, whole) => {
    expect(wholeSecondsLeft(value)).toBe(whole);
  });

  it('takes the text of a failure as the shell sends it or as an error carries it', () => {
    expect(errorText('disk full')).toBe('disk full');
    expect(errorText(new Error('bad json'))).toBe('bad json');
    expect(errorText(42)).toBe('42');
  });
});
