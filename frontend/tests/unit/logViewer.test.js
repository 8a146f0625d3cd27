import { describe, expect, it } from 'vitest';
import {
  bandColour,
  fieldRuns,
  lineLook,
  readCheckLine,
  runsGradient,
  splitCheckLine,
  timingBands,
} from '../../src/logViewer.js';

describe('splitCheckLine', () => {
  it('splits the four leading fields and keeps the rest with its own blanks', () => {
    expect(splitCheckLine('10:00:01 UP 0.123s 15KB Srv001 Example  site ok ')).toEqual({
      time: '10:00:01',
      status: 'UP',
      seconds: '0.123s',
      size: '15KB',
      rest: 'Srv001 Example  site ok ',
    });
  });

  it.each([
    // Double blanks give empty fields; the rest is exactly what follows the fourth blank.
    ['a  b c d e', { time: 'a', status: '', seconds: 'b', size: 'c', rest: 'd e' }],
    ['a b c d ', { time: 'a', status: 'b', seconds: 'c', size: 'd', rest: '' }],
    ['a b c d', { time: 'a', status: 'b', seconds: 'c', size: 'd', rest: null }],
  ])('%j', (line, fields) => {
    expect(splitCheckLine(line)).toEqual(fields);
  });

  it.each(['', 'just text', 'a b c', '  '])('shows %j whole (fewer than four fields)', (line) => {
    expect(splitCheckLine(line)).toBeNull();
  });
});

describe('lineLook', () => {
  it.each([
    ['12:00:00 UP 0.1s 1KB S N ok', 'up', false],
    ['12:00:00 SLOW 3.1s 1KB S N slow', 'slow', false],
    ['12:00:00 DOWN 10.0s 0B S N timeout', 'down', true],
    // The tests run over the whole line, labels and message included.
    ['12:00:00 DOWN 10.0s 0B SUPPORT N refused', 'up', true],
    ['12:00:00 DOWN 0.2s 0B S N SLOW start', 'slow', true],
    ['12:00:00 UP 0.1s 1KB S N was SLOW', 'slow', false],
    ['12:00:00 up 0.1s 1KB S N ok', null, false],
    ['partial DOWN', 'down', true],
    ['nothing to see', null, false],
  ])('%j has tone %s, on top: %s', (line, tone, first) => {
    expect(lineLook(line)).toEqual({ tone, first });
  });
});

describe('check lines', () => {
  it('reads the status word and the seconds of a line in the monitor\'s shape', () => {
    expect(readCheckLine('10:00:03 DOWN 12.041s 0KB/s UPS rack  ')).toMatchObject({
      status: 'DOWN',
      seconds: '12.041s',
      secondsValue: 12.041,
      rest: 'UPS rack  ',
    });
    expect(readCheckLine('23:59:59 UP 0s 1024KB/s')).toMatchObject({ status: 'UP', secondsValue: 0, rest: null });
  });

  // Each line misses the shape in one field, so its labels decide its look as before.
  it.each([
    ['1:00:00 UP 0.100s 1KB/s S DOWN ok'],
    ['10:00 UP 0.100s 1KB/s S DOWN ok'],
    ['10:00:00 up 0.100s 1KB/s UPS DOWN ok'],
    ['10:00:00 UPS 0.100s 1KB/s S DOWN ok'],
    ['10:00:00 UP 0.100 1KB/s S DOWN ok'],
    ['10:00:00 UP .5s 1KB/s S DOWN ok'],
    ['10:00:00 UP 0.100s 1KB S DOWN ok'],
    ['10:00:00 UP 0.100s KB/s S DOWN ok'],
    ['10:00:00  UP 0.100s 1KB/s S DOWN ok'],
  ])('%j is not a check line and keeps the substring rules', (line) => {
    expect(readCheckLine(line)).toBeNull();
    expect(lineLook(line)).toEqual({ tone: 'up', first: true });
  });

  it.each([
    // Labels and messages no longer decide: the status word does.
    ['10:00:03 DOWN 10.000s 0KB/s UPS rack refused', 'down', true],
    ['10:00:03 DOWN 0.200s 0KB/s S N SLOW start', 'down', true],
    ['10:00:01 UP 0.120s 15KB/s Srv001 DOWNTOWN ', 'up', false],
    ['10:00:01 UP 0.120s 15KB/s S N was SLOW', 'up', false],
    ['10:00:02 SLOW 2.500s 15KB/s UP-link DOWN-stream ', 'slow', false],
  ])('%j has tone %s, on top: %s', (line, tone, first) => {
    expect(lineLook(line)).toEqual({ tone, first });
  });
});

describe('timing bands', () => {
  // The default configuration's bands, listed slowest first.
  const defaults = [
    { label: 'Slow', seconds: 2.0, color: '#701a75' },
    { label: 'Late', seconds: 1.0, color: '#b91c1c' },
    { label: 'Caution', seconds: 0.8, color: '#d97706' },
    { label: 'OK', seconds: 0.3, color: '#2563eb' },
    { label: 'Fast', seconds: 0, color: '#16a34a' },
  ];
  const anyColour = () => true;

  it.each([
    [0, '#16a34a'],
    [0.299, '#16a34a'],
    [0.3, '#2563eb'],
    [0.8, '#d97706'],
    [1.999, '#b91c1c'],
    [2, '#701a75'],
    [75.5, '#701a75'],
    [-0.001, null],
  ])('%s seconds take colour %s', (seconds, colour) => {
    expect(bandColour(timingBands(defaults, anyColour), seconds)).toBe(colour);
  });

  it('drops bands without numeric seconds and keeps a refused colour\'s range uncoloured', () => {
    const bands = timingBands(
      [
        { seconds: 0, color: 'green' },
        { seconds: '0.5', color: 'blue' },
        { seconds: Infinity, color: 'blue' },
        null,
        { seconds: 1, color: 'url(x)' },
        { seconds: 1, color: 'red' },
        { seconds: 3 },
      ],
      (colour) => ['green', 'red', 'blue'].includes(colour),
    );
    expect(bands).toEqual([
      { seconds: 0, color: 'green' },
      { seconds: 1, color: null },
      { seconds: 1, color: 'red' },
      { seconds: 3, color: null },
    ]);
    expect(bandColour(bands, 0.7)).toBe('green');
    // The first of two bands at the same seconds wins, even when its colour was refused.
    expect(bandColour(bands, 1.5)).toBeNull();
    expect(bandColour(bands, 9)).toBeNull();
  });

  it.each([undefined, null, {}, 'bands'])('takes %j as no bands', (timing) => {
    expect(timingBands(timing, anyColour)).toEqual([]);
    expect(bandColour([], 5)).toBeNull();
  });
});

describe('coloured pieces', () => {
  const GREY = '#9ca3af';
  const SIZE = '#6b7280';
  // Each run covers its field's characters exactly, counting one column per character.
  it.each([
    ['10:00:01 UP 0.123s 15KB/s Srv1 site ok', '#2563eb', [[GREY, 0, 8], ['#2563eb', 12, 18], [SIZE, 19, 25]]],
    ['10:00:01 DOWN 10.002s 0KB/s S N timeout', null, [[GREY, 0, 8], [SIZE, 22, 27]]],
    ['10:00:01 SLOW 2.5s 1234567KB/s', 'red', [[GREY, 0, 8], ['red', 14, 18], [SIZE, 19, 30]]],
    // Double blanks give empty fields, which cover nothing.
    ['a  b c d e', '#16a34a', [[GREY, 0, 1], ['#16a34a', 3, 4], [SIZE, 5, 6]]],
  ])('%j with seconds in %s', (line, secondsColour, runs) => {
    expect(fieldRuns(splitCheckLine(line), secondsColour)).toEqual(runs);
  });

  it('paints the runs with hard stops and the row\'s own colour between and after them', () => {
    expect(runsGradient([[GREY, 0, 8], ['#2563eb', 12, 18], [SIZE, 19, 25]])).toBe(
      'linear-gradient(to right, #9ca3af 0ch 8ch, currentcolor 8ch 12ch, #2563eb 12ch 18ch, ' +
        'currentcolor 18ch 19ch, #6b7280 19ch 25ch, currentcolor 25ch)',
    );
  });
});
