// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the colours text is really painted in, off a screenshot: for pieces of a row's text, the
// colour of the pixel that differs most from the row's background (read at its top, in its
// padding, 8 pixels in: past the status stripe at its start), that is, a pixel fully inside a
// glyph. Run the page at a deviceScaleFactor of
// 3 or so, so thin strokes have such pixels.

// ranges: [from, to] character offsets into the row's single text node. Returns one "rgb(r, g, b)"
// per range, "mixed" for a range painted in more than one colour, or null for a range with
// nothing painted in it.
export async function inkColours(page, row, ranges) {
  const layout = await row.evaluate((element, pieces) => {
    const text = element.firstChild;
    const box = element.getBoundingClientRect();
    const rects = pieces.map(([from, to]) => {
      const range = document.createRange();
      range.setStart(text, from);
      range.setEnd(text, to);
      const r = range.getBoundingClientRect();
      return { x: r.left - box.left, y: r.top - box.top, width: r.width, height: r.height };
    });
    // A long row runs past the window; only what the window shows can be read.
    const width = Math.min(box.width, window.innerWidth - box.left);
    return { box: { x: box.left, y: box.top, width, height: box.height }, rects };
  }, ranges);
  const png = await page.screenshot({ clip: layout.box, animations: 'disabled', caret: 'hide' });
  // The page's own image decoder reads the screenshot back; nothing is added to its document.
  return page.evaluate(
    async ({ data, rects }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.naturalWidth, image.naturalHeight);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(0, 0, image.naturalWidth, image.naturalHeight).data;
      // The row's padding, as painted: its background over whatever lies behind it.
      const corner = Math.ceil(8 * devicePixelRatio) * 4;
      const background = [pixels[corner], pixels[corner + 1], pixels[corner + 2]];
      return rects.map((r) => {
        let best = null;
        let bestDistance = 0;
        // One device pixel in from each side, so a neighbour's glyph never counts.
        const x0 = Math.ceil(r.x * devicePixelRatio) + 1;
        const x1 = Math.min(image.naturalWidth, Math.floor((r.x + r.width) * devicePixelRatio) - 1);
        const y0 = Math.ceil(r.y * devicePixelRatio);
        const y1 = Math.min(image.naturalHeight, Math.floor((r.y + r.height) * devicePixelRatio));
        for (let y = y0; y < y1; y++) {
          for (let x = x0; x < x1; x++) {
            const at = (y * image.naturalWidth + x) * 4;
            const rgb = [pixels[at], pixels[at + 1], pixels[at + 2]];
            const distance = rgb.reduce((sum, v, i) => sum + Math.abs(v - background[i]), 0);
            if (distance > bestDistance) {
              bestDistance = distance;
              best = rgb;
            }
          }
        }
        if (!best) return null;
        // Every other pixel must be a blend of that colour and the background (a glyph's edge);
        // a pixel of some other colour means the piece is not painted in one colour.
        const ink = best.map((v, i) => v - background[i]);
        const length = ink.reduce((sum, v) => sum + v * v, 0);
        for (let y = y0; y < y1; y++) {
          for (let x = x0; x < x1; x++) {
            const at = (y * image.naturalWidth + x) * 4;
            const offset = [0, 1, 2].map((i) => pixels[at + i] - background[i]);
            const share = Math.min(1, Math.max(0, offset.reduce((sum, v, i) => sum + v * ink[i], 0) / length));
            if (offset.some((v, i) => Math.abs(v - share * ink[i]) > 24)) return 'mixed';
          }
        }
        return `rgb(${best.join(', ')})`;
      });
    },
    { data: png.toString('base64'), ...layout },
  );
}
