// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { DARK_ROW_BACKGROUND, LIGHT_ROW_BACKGROUND, contrastRatio, darkForm, fitContrast, liftForDark, lightForm, parseRgb } from '../../src/contrast.js';

describe('contrast', () => {
  it('measures as WCAG does', () => {
    expect(contrastRatio([0, 0, 0], [255, 255, 255])).toBeCloseTo(21, 5);
    expect(contrastRatio([255, 255, 255], [255, 255, 255])).toBeCloseTo(1, 5);
    // White on the light scheme's Save blue.
    expect(contrastRatio(parseRgb('#2563eb'), [255, 255, 255])).toBeCloseTo(5.17, 2);
  });

  it('reads the colour forms the page meets', () => {
    expect(parseRgb('#abc')).toEqual([170, 187, 204]);
    expect(parseRgb('#16a34a')).toEqual([22, 163, 74]);
    expect(parseRgb('rgb(1, 2, 3)')).toEqual([1, 2, 3]);
    expect(parseRgb('rgba(1 2 3 / 0.5)')).toEqual([1, 2, 3]);
    expect(parseRgb('tomato')).toBeNull();
  });

  it.each(['#701a75', '#b91c1c', '#d97706', '#2563eb', '#16a34a', '#000000', '#ffff00'])(
    'lifts band colour %s to at least 4.5:1 on the dark rows, no lighter than needed',
    (colour) => {
      const rgb = parseRgb(colour);
      const lifted = liftForDark(rgb);
      expect(contrastRatio(lifted, DARK_ROW_BACKGROUND)).toBeGreaterThanOrEqual(4.5);
      if (contrastRatio(rgb, DARK_ROW_BACKGROUND) >= 4.6) expect(lifted).toEqual(rgb);
      expect(parseRgb(darkForm(colour))).toEqual(lifted);
    },
  );

  it.each(['#701a75', '#b91c1c', '#d97706', '#2563eb', '#16a34a', '#ffff00'])(
    'darkens band colour %s to at least 4.5:1 on the light rows, no darker than needed',
    (colour) => {
      const rgb = parseRgb(colour);
      const form = lightForm(colour);
      expect(contrastRatio(parseRgb(form), LIGHT_ROW_BACKGROUND)).toBeGreaterThanOrEqual(4.5);
      if (contrastRatio(rgb, LIGHT_ROW_BACKGROUND) >= 4.6) expect(form).toBe(colour);
    },
  );

  it.each([
    ['#ffff00', [255, 255, 255]], // yellow on white: darkened
    ['#1e3a8a', [17, 24, 39]], // navy on the dark view: lightened
    ['#2563eb', [255, 255, 255]], // already enough: kept
  ])('fits a line colour %s to 3:1 against %j, keeping what already reads', (colour, background) => {
    const rgb = parseRgb(colour);
    const fitted = fitContrast(rgb, background, 3);
    expect(contrastRatio(fitted, background)).toBeGreaterThanOrEqual(3);
    if (contrastRatio(rgb, background) >= 3) expect(fitted).toEqual(rgb);
    else expect(contrastRatio(fitted, background)).toBeLessThan(3.3);
  });
});
