// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { dropEndedMutes, escapeHtml, setOption } from '../../../src/settings/common.js';

describe('escapeHtml', () => {
  it.each([
    [`a&b<c>d"e'f\`g/h=i`, 'a&amp;b&lt;c&gt;d&quot;e&#39;f&#96;g&#x2F;h&#61;i'],
    ['<img src=x onerror="alert(1)">', '&lt;img src&#61;x onerror&#61;&quot;alert(1)&quot;&gt;'],
    ['&amp;', '&amp;amp;'],
    ['plain text ü', 'plain text ü'],
    [undefined, ''],
    [null, ''],
    [false, ''],
    [0, ''],
    ['', ''],
    [12, '12'],
    [true, 'true'],
  ])('%j → %j', (value, escaped) => {
    expect(escapeHtml(value)).toBe(escaped);
  });
});

describe('the record helpers', () => {
  it('writes an option only while it has a value', () => {
    expect(setOption({ a: 1, alertAfterFailures: 3 }, 'alertAfterFailures', undefined)).toEqual({ a: 1 });
    expect(setOption({ a: 1 }, 'recheckSeconds', 0)).toEqual({ a: 1, recheckSeconds: 0 });
  });

  it('drops the mutes that have ended and keeps those still running or unreadable', () => {
    const now = Date.parse('2026-12-18T07:00:00Z');
    const config = {
      settings: { mutedUntil: '2026-12-18T06:00:00Z' },
      targets: [
        { url: 'a', mutedUntil: '2026-12-18T08:00:00+01:00' }, // ends right now
        { url: 'b', mutedUntil: '2026-12-18T07:00:01Z' },
        { url: 'c', mutedUntil: '9999-12-31T23:59:59Z' },
        { url: 'd', mutedUntil: 'after lunch' },
        { url: 'e' },
        null,
      ],
    };
    expect(dropEndedMutes(config, now)).toEqual({
      settings: {},
      targets: [
        { url: 'a' },
        { url: 'b', mutedUntil: '2026-12-18T07:00:01Z' },
        { url: 'c', mutedUntil: '9999-12-31T23:59:59Z' },
        { url: 'd', mutedUntil: 'after lunch' },
        { url: 'e' },
        null,
      ],
    });
    expect(dropEndedMutes({ settings: {} }, now)).toEqual({ settings: {} });
  });
});
