// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { parseConfigText } from '../../src/settings.js';

describe('configuration text', () => {
  it('parses the text GetConfig returns and refuses anything else', () => {
    expect(parseConfigText('{"settings":{}}')).toEqual({ settings: {} });
    expect(() => parseConfigText('{"settings":')).toThrow(SyntaxError);
    expect(() => parseConfigText({ settings: {} })).toThrow('not text');
  });
});
