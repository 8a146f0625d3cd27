// SPDX-License-Identifier: GPL-3.0-or-later
// WCAG contrast of what the page paints, measured in the browser from computed styles: text
// against what lies under it (4.5:1), and marks, stripes and signs against the same (3:1).

// rows: [{ selector, kind, min }] where kind is
//   'text'   the element's colour (and the stops of a gradient its text is painted through)
//   'stripe' the colour of its inset box shadow (a row's status stripe)
//   'sign'   the fill (or, for an outline, the stroke) of each drawn path of an SVG sign inside it
//   'box'    its own background against what lies under its parent (a colour swatch)
// Every selector must match something. Returns one entry per element and colour measured:
// { selector, kind, text, ratio, min, ink, under }, or { selector, missing: true }.
export function measure(page, rows) {
  return page.evaluate(async (table) => {
    const { contrastRatio } = await import('/src/contrast.js');
    const rgba = (text) => {
      const m = /rgba?\(([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:[,\s/]+([\d.]+))?\)/.exec(text);
      return m ? [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]] : null;
    };
    const backdrop = (element) => {
      const layers = [];
      for (let el = element; el; el = el.parentElement) {
        const c = rgba(getComputedStyle(el).backgroundColor);
        if (c && c[3] > 0) {
          layers.push(c);
          if (c[3] === 1) break;
        }
      }
      let colour = [255, 255, 255];
      for (const [r, g, b, a] of layers.reverse()) colour = [r, g, b].map((v, i) => v * a + colour[i] * (1 - a));
      return colour;
    };
    const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
    const out = [];
    for (const { selector, kind = 'text', min = kind === 'text' ? 4.5 : 3 } of table) {
      const elements = [...document.querySelectorAll(selector)].filter(shown);
      if (elements.length === 0) out.push({ selector, kind, missing: true, ratio: 0, min });
      for (const element of elements) {
        const style = getComputedStyle(element);
        const under = backdrop(kind === 'box' ? element.parentElement : element);
        let inks = [];
        if (kind === 'text') {
          inks.push(rgba(style.color));
          if (style.backgroundImage.includes('gradient')) for (const m of style.backgroundImage.matchAll(/rgba?\([^)]*\)/g)) inks.push(rgba(m[0]));
        } else if (kind === 'stripe') {
          inks.push(rgba(style.boxShadow));
        } else if (kind === 'sign') {
          inks = [...element.querySelectorAll('svg path')].filter(shown).map((path) => {
            const paint = getComputedStyle(path);
            return rgba(paint.fill === 'none' ? paint.stroke : paint.fill);
          });
          if (inks.length === 0) inks.push(null);
        } else if (kind === 'box') {
          inks.push(rgba(style.backgroundColor));
        }
        for (const ink of inks) {
          // A translucent colour is measured as painted: over what lies under it.
          const painted = ink && ink[3] > 0 ? ink.slice(0, 3).map((v, i) => v * ink[3] + under[i] * (1 - ink[3])) : null;
          const ratio = painted ? contrastRatio(painted, under) : 0;
          out.push({ selector, kind, text: element.textContent.trim().slice(0, 30), ratio, min, ink, under: under.map(Math.round) });
        }
      }
    }
    return out;
  }, rows);
}

// The chart's colours as given to it (chart.js keeps them on its element) against the canvas's
// backdrop: text 4.5:1, axes, ticks, grid, series, band lines and the DOWN strip 3:1.
export function measureChart(page) {
  return page.evaluate(async () => {
    const { contrastRatio, colourToRgb } = await import('/src/contrast.js');
    const element = document.querySelector('#detail-chart');
    const canvas = element.querySelector('canvas');
    const palette = JSON.parse(element.dataset.palette);
    // The canvas is transparent: what shows through it is the view's background.
    let under = [255, 255, 255];
    for (let el = canvas; el; el = el.parentElement) {
      const bg = getComputedStyle(el).backgroundColor;
      const m = /rgba?\(([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:[,\s/]+([\d.]+))?\)/.exec(bg);
      if (m && (m[4] === undefined || +m[4] === 1)) {
        under = [+m[1], +m[2], +m[3]];
        break;
      }
    }
    const rows = [
      ['labels', palette.text, 4.5],
      ['axes and ticks', palette.axis, 3],
      ['grid', palette.grid, 3],
      ['median', palette.line, 3],
      ['min and max', palette.range, 3],
      ['DOWN strip', palette.downEdge, 3],
      ...palette.bands.map((band) => [`band ${band.seconds} s`, band.color, 3]),
    ];
    return {
      under,
      background: palette.background,
      rows: rows.map(([name, colour, min]) => ({ selector: `chart ${name}`, kind: 'chart', ratio: contrastRatio(colourToRgb(colour), under), min, ink: colour })),
    };
  });
}

// Hue in degrees of an [r, g, b] colour; null for a grey.
export function hue([r, g, b]) {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  if (max === min) return null;
  const d = max - min;
  let h;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return (h * 60 + 360) % 360;
}

export const hueDistance = (a, b) => Math.min(Math.abs(a - b), 360 - Math.abs(a - b));
