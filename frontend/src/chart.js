// SPDX-License-Identifier: GPL-3.0-or-later
// The response-time chart of the target detail: one uPlot object, the median line over a min–max
// band, the timing bands as horizontal lines in their own colours and the DOWN periods as tinted
// columns with a solid strip along their top. uPlot works in UTC seconds; the time axis is
// labelled in local time by chartData.timeTicks.
//
// uPlot paints on a canvas, which the style sheet cannot reach: its colours come from custom
// properties of the chart's element (style.css, one set per scheme), read when the chart is made.
// The colours given are kept on the element as data-palette, so a test can hold each of them
// against the background.

import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { chartData, dateTimeText, secondsAxisText, timeTicks, yTop } from './chartData.js';
import { colourToRgb, fitContrast, hex } from './contrast.js';

const HEIGHT = 240;
const DOWN_STRIP = 4; // CSS pixels
// Lines, grid and marks against the chart's background, as for any graphical object.
const LINE_RATIO = 3;

const secondsValue = (u, v) => (v === null || v === undefined ? '—' : `${v.toFixed(3)} s`);

const rgba = (text) => {
  const m = /rgba?\(([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:[,\s/]+([\d.]+))?\)/.exec(text);
  return m ? [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]] : null;
};

// The colour painted under an element: its own background and its ancestors', composed.
export function backdropOf(element) {
  const layers = [];
  for (let el = element; el; el = el.parentElement) {
    const colour = rgba(getComputedStyle(el).backgroundColor);
    if (colour && colour[3] > 0) {
      layers.push(colour);
      if (colour[3] === 1) break;
    }
  }
  let under = [255, 255, 255];
  for (const [r, g, b, a] of layers.reverse()) under = [r, g, b].map((v, i) => Math.round(v * a + under[i] * (1 - a)));
  return under;
}

// The chart's colours in the scheme shown. A band's line keeps the user's colour where it reads
// and is lightened or darkened just enough where it does not.
export function chartPalette(element, bands) {
  const style = getComputedStyle(element);
  const value = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
  const background = backdropOf(element);
  return {
    background: hex(background),
    text: value('--chart-text', '#374151'),
    axis: value('--chart-axis', '#6b7280'),
    grid: value('--chart-grid', '#8e8e93'),
    line: value('--chart-line', '#1c71d8'),
    range: value('--chart-range', '#3584e4'),
    rangeFill: value('--chart-range-fill', 'rgba(53, 132, 228, 0.16)'),
    down: value('--chart-down', 'rgba(224, 27, 36, 0.18)'),
    downEdge: value('--chart-down-edge', '#c01c28'),
    bands: bands.map((band) => {
      const rgb = colourToRgb(band.color);
      return { seconds: band.seconds, color: rgb ? hex(fitContrast(rgb, background, LINE_RATIO)) : band.color };
    }),
  };
}

// container: an empty element the chart fills at its width. history: a GetTargetHistory answer.
// bands: state.timingBands. intervalMs: the checks' interval, so gaps are told from sparse buckets.
// Returns { plot, top, palette, update(history), destroy() }; update redraws at most once a frame.
export function createChart(container, history, bands, { intervalMs = 0 } = {}) {
  const shownBands = bands.filter((band) => band.color && band.seconds > 0);
  const palette = chartPalette(container, shownBands);
  container.dataset.palette = JSON.stringify(palette);
  let data = chartData(history, { intervalMs });
  let top = yTop(data.top, shownBands);
  let ticks = new Map();

  // Under everything: the DOWN periods, the full height of the plot, with a solid strip on top so
  // a short one stays plain to see.
  function shadeDown(u) {
    const { ctx } = u;
    const { top: y, height } = u.bbox;
    const strip = Math.round(DOWN_STRIP * devicePixelRatio);
    ctx.save();
    for (const [a, b] of data.down) {
      const x0 = u.valToPos(a / 1000, 'x', true);
      const x1 = u.valToPos(b / 1000, 'x', true);
      const width = Math.max(2, x1 - x0);
      ctx.fillStyle = palette.down;
      ctx.fillRect(x0, y, width, height);
      ctx.fillStyle = palette.downEdge;
      ctx.fillRect(x0, y, width, strip);
    }
    ctx.restore();
  }

  // Over everything: one crisp line per band within the scale, so the min–max band's tint never
  // changes a threshold's colour.
  function drawBands(u) {
    const { ctx } = u;
    const { left, width } = u.bbox;
    const lineWidth = Math.max(1, Math.round(devicePixelRatio));
    ctx.save();
    ctx.lineWidth = lineWidth;
    for (const band of palette.bands) {
      if (band.seconds > top) continue;
      const y = Math.round(u.valToPos(band.seconds, 'y', true)) + (lineWidth % 2) / 2;
      ctx.strokeStyle = band.color;
      ctx.beginPath();
      ctx.moveTo(left, y);
      ctx.lineTo(left + width, y);
      ctx.stroke();
    }
    ctx.restore();
  }

  const axis = {
    stroke: palette.text,
    grid: { stroke: palette.grid, width: 1, dash: [3, 3] },
    ticks: { stroke: palette.axis, width: 1 },
    border: { show: true, stroke: palette.axis, width: 1 },
  };
  const options = {
    width: Math.max(200, container.clientWidth),
    height: HEIGHT,
    scales: {
      x: { time: true, range: () => [data.start / 1000, data.to / 1000] },
      y: { range: () => [0, top] },
    },
    series: [
      { label: 'time', value: (u, v) => (v === null || v === undefined ? '—' : dateTimeText(v * 1000)) },
      { label: 'min', stroke: palette.range, width: 1, points: { show: false }, value: secondsValue },
      {
        label: 'median',
        stroke: palette.line,
        width: 2,
        points: { stroke: palette.line, fill: palette.background },
        value: secondsValue,
      },
      { label: 'max', stroke: palette.range, width: 1, points: { show: false }, value: secondsValue },
    ],
    bands: [{ series: [3, 1], fill: palette.rangeFill }],
    axes: [
      {
        ...axis,
        splits: (u, axisIndex, min, max) => {
          const list = timeTicks(min * 1000, max * 1000, u.bbox.width / devicePixelRatio);
          ticks = new Map(list.map((tick) => [tick.t / 1000, tick.label]));
          return list.map((tick) => tick.t / 1000);
        },
        values: (u, splits) => splits.map((s) => ticks.get(s) ?? ''),
      },
      { ...axis, values: (u, splits) => secondsAxisText(splits), size: 56 },
    ],
    hooks: { drawClear: [shadeDown], draw: [drawBands] },
    cursor: { drag: { x: false, y: false } },
  };
  const columns = () => [data.x, data.min, data.median, data.max];
  const plot = new uPlot(options, columns(), container);

  // One resize per frame at most, however often the container's size is reported.
  let frame = 0;
  const observer = new ResizeObserver(() => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      // A hidden view has no width; the chart keeps its own until it is shown again.
      if (container.clientWidth === 0) return;
      const width = Math.max(200, container.clientWidth);
      if (width !== plot.width) plot.setSize({ width, height: HEIGHT });
    });
  });
  observer.observe(container);

  // Live results come one by one; the plot takes the latest columns once per frame.
  let dataFrame = 0;
  const chart = {
    plot,
    palette,
    top,
    update(next) {
      data = chartData(next, { intervalMs });
      top = yTop(data.top, shownBands);
      chart.top = top;
      dataFrame ||= requestAnimationFrame(() => {
        dataFrame = 0;
        plot.setData(columns());
      });
    },
    destroy() {
      observer.disconnect();
      cancelAnimationFrame(frame);
      cancelAnimationFrame(dataFrame);
      plot.destroy();
      delete container.dataset.palette;
    },
  };
  return chart;
}
