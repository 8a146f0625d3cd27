// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { newTarget, setPaused } from '../../../src/settings/targetsCard.js';

describe('a new target', () => {
  it('makes a new target on an example host, addressed by scheme and host only', () => {
    const target = newTarget();
    expect(target).toEqual({
      labelServer: 'New Srv',
      labelName: 'example.org',
      url: 'https://example.org',
      expectedText: '',
      slowOffset: 0,
    });
    expect(newTarget()).not.toBe(target);
  });
});

describe('the paused flag of a target', () => {
  it('is written as true, and dropped rather than written false', () => {
    const target = { labelServer: 'A', labelName: 'a', url: 'https://a.example', paused: true, note: 'kept' };
    expect(setPaused({ ...target }, true)).toEqual(target);
    const resumed = setPaused({ ...target }, false);
    expect(resumed).toEqual({ labelServer: 'A', labelName: 'a', url: 'https://a.example', note: 'kept' });
    expect('paused' in resumed).toBe(false);
    expect(JSON.stringify(setPaused({ url: 'x' }, false))).toBe('{"url":"x"}');
  });
});
