import { describe, expect, it } from 'vitest';
import { lineLook, splitCheckLine } from '../../src/logViewer.js';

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
