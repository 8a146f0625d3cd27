// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  bandColour,
  fieldRuns,
  finishedHeading,
  lineLook,
  resultLook,
  resultSpans,
  runningHeading,
  runsGradient,
  timingBands,
} from '../../src/logViewer.js';

// A result as the monitor sends it after the line "10:00:01 UP 0.123s 15KB/s S N ...".
const resultOf = (fields) => ({
  key: '["S","N","https://n.example"]',
  labelServer: 'S',
  labelName: 'N',
  url: 'https://n.example',
  status: 'UP',
  seconds: 0.123,
  at: 1767603601000,
  message: 'OK',
  bodyBytes: 15_360,
  ...fields,
});

const BANDS = [
  { seconds: 0, color: 'green' },
  { seconds: 0.3, color: 'blue' },
  { seconds: 2, color: 'purple' },
];

describe('lines without a result', () => {
  it.each([
    ['12:00:00 UP 0.1s 1KB S N ok', 'up', false],
    ['12:00:00 SLOW 3.1s 1KB S N slow', 'slow', false],
    ['12:00:00 DOWN 10.0s 0B S N timeout', 'down', true],
    // The tests run over the whole line, labels and message included, whatever its shape.
    ['12:00:00 DOWN 10.0s 0B SUPPORT N refused', 'up', true],
    ['12:00:00 DOWN 0.2s 0B S N SLOW start', 'slow', true],
    ['12:00:00 UP 0.1s 1KB S N was SLOW', 'slow', false],
    ['10:00:03 DOWN 10.000s 0KB/s UPS rack refused', 'up', true],
    ['10:00:01 UP 0.120s 15KB/s Srv001 DOWNTOWN ', 'up', true],
    ['10:00:02 SLOW 2.500s 15KB/s UP-link DOWN-stream ', 'slow', true],
    ['12:00:00 up 0.1s 1KB S N ok', null, false],
    ['partial DOWN', 'down', true],
    ['nothing to see', null, false],
  ])('%j has tone %s, on top: %s, and is shown whole', (line, tone, first) => {
    expect(lineLook(line)).toEqual({ tone, first, spans: null, secondsColour: null });
  });
});

describe('lines with their result', () => {
  // The line's own words never decide: the result's status and seconds do.
  it.each([
    ['10:00:03 DOWN 0.100s 0KB/s UPS rack refused', { status: 'DOWN', labelServer: 'UPS', labelName: 'rack' }, 'down', null],
    ['10:00:01 UP 0.120s 15KB/s S DOWNTOWN ', { labelName: 'DOWNTOWN', message: '' }, 'up', 'green'],
    ['10:00:02 SLOW 2.500s 15KB/s UP-link N DOWN-stream', { status: 'SLOW', seconds: 2.5, labelServer: 'UP-link' }, 'slow', 'purple'],
    ['10:00:01 UP 0.100s 15KB/s S N answered in 0.5s, SLOW before', { seconds: 0.1 }, 'up', 'green'],
    // Seconds come from the result even where the line's field would say otherwise.
    ['10:00:01 UP 0.100s 15KB/s S N OK', { seconds: 0.5 }, 'up', 'blue'],
    ['10:00:03 DOWN 10.000s 0KB/s S N timeout', { status: 'DOWN', seconds: 10 }, 'down', null],
    ['10:00:01 UP 0.100s 15KB/s S N OK', { seconds: -0.1 }, 'up', null],
  ])('%j with %j has tone %s, seconds in %s', (line, fields, tone, secondsColour) => {
    expect(resultLook(line, resultOf(fields), BANDS)).toMatchObject({ tone, first: tone === 'down', secondsColour });
  });

  it.each([null, undefined, '0.5', Number.NaN, Infinity])('leaves seconds of %j in the row\'s colour', (seconds) => {
    const look = resultLook('10:00:01 SLOW 2.500s 15KB/s S N OK', resultOf({ status: 'SLOW', seconds }), BANDS);
    expect(look).toMatchObject({ tone: 'slow', secondsColour: null });
    expect(look.spans).not.toBeNull();
  });

  // Not this line's result: the line waits on for its own.
  it.each([
    ['another target', '10:00:01 UP 0.100s 15KB/s S N OK', { labelName: 'M' }],
    ['a name that only starts the same', '10:00:01 UP 0.100s 15KB/s S N2 OK', {}],
    ['another status word', '10:00:01 SLOW 2.500s 15KB/s S N OK', {}],
    ['a status in lower case', '10:00:01 up 0.100s 15KB/s S N OK', { status: 'up' }],
    ['a status the viewer does not know', '10:00:01 PAUSED 0.100s 15KB/s S N OK', { status: 'PAUSED' }],
    ['no status', '10:00:01 UP 0.100s 15KB/s S N OK', { status: undefined }],
    ['no labels', '10:00:01 UP 0.100s 15KB/s S N OK', { labelServer: undefined }],
    ['a line of another shape', 'UP S N OK', {}],
    ['a line without labels', '10:00:01 UP 0.100s 15KB/s', {}],
  ])('takes no result for %s', (_, line, fields) => {
    expect(resultLook(line, resultOf(fields), BANDS)).toBeNull();
  });

  it('keeps the row in its own colour where the fields before the labels are not one column a character', () => {
    expect(resultLook('１0:00:01 UP 0.100s 15KB/s S N OK', resultOf({}), BANDS)).toEqual({
      tone: 'up',
      first: false,
      spans: null,
      secondsColour: 'green',
    });
    // Wide labels and messages lie after the runs and leave them be.
    expect(resultLook('10:00:01 UP 0.100s 15KB/s Ü N ÖK', resultOf({ labelServer: 'Ü' }), BANDS).spans).not.toBeNull();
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
  const GREY = '#646b78';
  const SIZE = '#4b5563';
  // Each run covers its field's characters exactly, counting one column per character.
  it.each([
    ['10:00:01 UP 0.123s 15KB/s Srv1 site ok', { labelServer: 'Srv1', labelName: 'site' }, '#2563eb', [[GREY, 0, 8], ['#2563eb', 12, 18], [SIZE, 19, 25]]],
    ['10:00:01 DOWN 10.002s 0KB/s S N timeout', { status: 'DOWN' }, null, [[GREY, 0, 8], [SIZE, 22, 27]]],
    ['10:00:01 SLOW 2.5s 1234567KB/s S N ', { status: 'SLOW' }, 'red', [[GREY, 0, 8], ['red', 14, 18], [SIZE, 19, 30]]],
    // Labels with blanks of their own, an empty name and empty fields change nothing before them.
    ['10:00:01 UP 0.1s 1KB/s Srv 1  DOWN 0.5s', { labelServer: 'Srv 1', labelName: '' }, 'blue', [[GREY, 0, 8], ['blue', 12, 16], [SIZE, 17, 22]]],
    [' UP  1KB/s S N ', {}, 'blue', [[GREY, 0, 0], ['blue', 4, 4], [SIZE, 5, 10]]],
  ])('%j with seconds in %s', (line, fields, secondsColour, runs) => {
    expect(fieldRuns(resultSpans(line, resultOf(fields)), secondsColour)).toEqual(runs);
  });

  it('paints the runs with hard stops and the row\'s own colour between and after them', () => {
    expect(runsGradient([[GREY, 0, 8], ['#2563eb', 12, 18], [SIZE, 19, 25]])).toBe(
      'linear-gradient(to right, #646b78 0ch 8ch, currentcolor 8ch 12ch, #2563eb 12ch 18ch, ' +
        'currentcolor 18ch 19ch, #4b5563 19ch 25ch, currentcolor 25ch)',
    );
  });
});

describe('batch headings', () => {
  it.each([
    [0, 13, 'Checking 0 of 13'],
    [5, 13, 'Checking 5 of 13'],
    [13, 13, 'Checking 13 of 13'],
    // A size that is wrong or unknown is left out rather than shown as "14 of 13".
    [14, 13, 'Checking 14'],
    [3, null, 'Checking 3'],
    [3, undefined, 'Checking 3'],
    [3, 2.5, 'Checking 3'],
    [3, '13', 'Checking 3'],
  ])('running, %s checks in of %s: %s', (done, total, expected) => {
    expect(runningHeading(done, total)).toBe(expected);
  });

  it.each([
    ['10:00:01', 1, { down: 0, slow: 0, up: 1 }, '10:00:01 · 1 check · 1 UP'],
    ['10:00:01', 4, { down: 2, slow: 1, up: 1 }, '10:00:01 · 4 checks · 2 DOWN · 1 SLOW · 1 UP'],
    // Lines of another shape count as checks without a status, and have no time to give.
    ['', 2, { down: 0, slow: 0, up: 0 }, '2 checks'],
  ])('finished at %s with %s checks', (time, checks, tones, expected) => {
    expect(finishedHeading(time, checks, tones)).toBe(expected);
  });
});
