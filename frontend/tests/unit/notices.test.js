// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { noticeDuration, stackOffsets } from '../../src/notices.js';

describe('notice layout and duration', () => {
  it('stacks notices at index times their own height plus 8px', () => {
    expect(stackOffsets([30, 30, 30])).toEqual([0, 38, 76]);
    expect(stackOffsets([30, 50])).toEqual([0, 58]);
    expect(stackOffsets([])).toEqual([]);
  });

  it.each([
    [2000, 2000],
    [undefined, 3000],
    [0, 3000],
    [-100, 3000],
    [NaN, 3000],
    ['2000', 3000],
    [Infinity, 2 ** 31 - 1],
  ])('duration %s lasts %s ms', (given, used) => {
    expect(noticeDuration(given)).toBe(used);
  });
});
