// SPDX-License-Identifier: GPL-3.0-or-later
// The page's signs, drawn as inline SVG in the text's colour: the fonts of a plain desktop lack
// some of them (the pause sign is a missing-glyph box with Debian's default fonts) and paint others
// as coloured emoji. Each sign is a small square the size of a letter, hidden from screen readers:
// the words beside it or the button's label say the same.

const SVG = 'http://www.w3.org/2000/svg';

// 16 × 16 drawings, filled with currentcolor unless the style sheet says otherwise.
export const SHAPES = {
  up: 'M8 2.5 14 13.5H2Z',
  slow: 'M8 1.5 14.5 8 8 14.5 1.5 8Z',
  down: 'M2 2.5h12L8 13.5Z',
  none: 'M8 3a5 5 0 1 0 0 10A5 5 0 1 0 8 3Zm0 2a3 3 0 1 1 0 6 3 3 0 1 1 0-6Z',
  paused: 'M3.5 2.5h3.25v11H3.5Zm5.75 0h3.25v11H9.25Z',
  resume: 'M4 2.5 13.5 8 4 13.5Z',
  close: 'M3.7 2.3 8 6.6l4.3-4.3 1.4 1.4L9.4 8l4.3 4.3-1.4 1.4L8 9.4l-4.3 4.3-1.4-1.4L6.6 8 2.3 3.7Z',
};

// One sign, or several stacked of which the style sheet shows one (a status mark shows the shape of
// its row's tone, a pause button pause or resume), so a row's sign changes with its class alone.
export function symbol(names, className = 'sym') {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', '1em');
  svg.setAttribute('height', '1em');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  svg.setAttribute('class', className);
  for (const name of [names].flat()) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', SHAPES[name]);
    path.setAttribute('class', `sym-${name}`);
    svg.append(path);
  }
  return svg;
}

// The status mark's shape: all five drawn, the tone's own shown (style.css).
export const markShape = () => symbol(['up', 'slow', 'down', 'none', 'paused'], 'sym mark-shape');

// A status mark: its shape and its word, the word in a span of its own so it can change alone.
export function statusMark(element) {
  const word = document.createElement('span');
  word.className = 'mark-word';
  element.replaceChildren(markShape(), word);
  return word;
}
