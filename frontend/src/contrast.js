// SPDX-License-Identifier: GPL-3.0-or-later
// Colour arithmetic for the dark scheme: relative luminance and contrast ratio as WCAG defines
// them, and a lighter form of a colour that reads on the dark rows. Colours set by the user (the
// timing bands) are lifted rather than replaced, so a band keeps its hue in either scheme.

const channel = (v) => {
  const s = v / 255;
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
};

export function luminance([r, g, b]) {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrastRatio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// "#rgb", "#rrggbb", "rgb(r, g, b)" or "rgba(r, g, b, a)" as [r, g, b]; null for anything else.
export function parseRgb(text) {
  const value = String(text ?? '').trim();
  let match = /^#([0-9a-f]{3})$/i.exec(value);
  if (match) return [...match[1]].map((c) => parseInt(c + c, 16));
  match = /^#([0-9a-f]{6})$/i.exec(value);
  if (match) return [0, 2, 4].map((i) => parseInt(match[1].slice(i, i + 2), 16));
  match = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)/i.exec(value);
  if (match) return [1, 2, 3].map((i) => Math.round(Number(match[i])));
  return null;
}

export const hex = (rgb) => `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;

// The darkest row background a band colour is painted on in the dark scheme's UP and SLOW rows
// (style.css), with a little to spare above 4.5:1.
export const DARK_ROW_BACKGROUND = [5, 46, 22];
const TARGET_RATIO = 4.6;

// The colour mixed with as little white as gives the ratio against the background.
export function liftForDark(rgb, background = DARK_ROW_BACKGROUND, ratio = TARGET_RATIO) {
  for (let white = 0; white <= 100; white += 2) {
    const mixed = rgb.map((v) => Math.round(v + ((255 - v) * white) / 100));
    if (contrastRatio(mixed, background) >= ratio) return mixed;
  }
  return [255, 255, 255];
}

// The colour mixed with as little white (on a dark background) or black (on a light one) as gives
// the ratio against the background; the colour itself when it already does. Lines drawn in colours
// the user chose (the timing bands) keep their hue this way in either scheme.
export function fitContrast(rgb, background, ratio) {
  if (contrastRatio(rgb, background) >= ratio) return rgb;
  const towards = contrastRatio([255, 255, 255], background) >= contrastRatio([0, 0, 0], background) ? 255 : 0;
  for (let share = 2; share <= 100; share += 2) {
    const mixed = rgb.map((v) => Math.round(v + ((towards - v) * share) / 100));
    if (contrastRatio(mixed, background) >= ratio) return mixed;
  }
  return [towards, towards, towards];
}

// Any colour the browser takes, as [r, g, b], read back through a one-pixel canvas; null without
// a browser.
let pixel = null;
export function colourToRgb(colour) {
  const direct = parseRgb(colour);
  if (direct) return direct;
  if (typeof OffscreenCanvas === 'undefined') return null;
  pixel ??= new OffscreenCanvas(1, 1).getContext('2d', { willReadFrequently: true });
  pixel.clearRect(0, 0, 1, 1);
  pixel.fillStyle = '#000';
  pixel.fillStyle = colour;
  pixel.fillRect(0, 0, 1, 1);
  const [r, g, b] = pixel.getImageData(0, 0, 1, 1).data;
  return [r, g, b];
}

// The darkest row background a band colour is painted on in the light scheme (the SLOW rows'),
// where a light band colour (amber, green) would not read.
export const LIGHT_ROW_BACKGROUND = [255, 247, 237];

const darkForms = new Map();
const lightForms = new Map();

// A band colour as the light scheme shows it on the rows: darkened just enough to read; the
// colour itself when it already does or cannot be read.
export function lightForm(colour) {
  if (!colour) return colour;
  let form = lightForms.get(colour);
  if (form === undefined) {
    const rgb = colourToRgb(colour);
    form = rgb ? hex(fitContrast(rgb, LIGHT_ROW_BACKGROUND, TARGET_RATIO)) : colour;
    if (rgb && form === hex(rgb)) form = colour;
    lightForms.set(colour, form);
  }
  return form;
}

// A band colour as the dark scheme shows it; the colour itself when it cannot be read.
export function darkForm(colour) {
  if (!colour) return colour;
  let form = darkForms.get(colour);
  if (form === undefined) {
    const rgb = colourToRgb(colour);
    form = rgb ? hex(liftForDark(rgb)) : colour;
    darkForms.set(colour, form);
  }
  return form;
}
