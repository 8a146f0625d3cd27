// SPDX-License-Identifier: GPL-3.0-or-later
// The response-time chart of the target detail: one uPlot object, the median line over a min–max
// band, the timing bands as horizontal lines in their own colours and the DOWN periods shaded.
// uPlot works in UTC seconds; the time axis is labelled in local time by chartData.timeTicks.

import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { chartData, dateTimeText, secondsAxisText, timeTicks, yTop } from './chartData.js';

const LINE = '#2563eb';
const RANGE_FILL = 'rgba(37, 99, 235, 0.16)';
const RANGE_LINE = 'rgba(37, 99, 235, 0.35)';
const DOWN_FILL = 'rgba(220, 38, 38, 0.16)';
const HEIGHT = 240;

const secondsValue = (u, v) => (v === null || v === undefined ? '—' : `${v.toFixed(3)} s`);

// container: an empty element the chart fills at its width. history: a GetTargetHistory answer.
// bands: state.timingBands. intervalMs: the checks' interval, so gaps are told from sparse buckets.
// Returns { destroy }.
export function createChart(container, history, bands, { intervalMs = 0 } = {}) {
  const data = chartData(history, { intervalMs });
  const shownBands = bands.filter((band) => band.color && band.seconds > 0);
  const top = yTop(data.top, shownBands);
  let ticks = new Map();

  // Under everything: the DOWN periods, the full height of the plot.
  function shadeDown(u) {
    const { ctx } = u;
    const { top: y, height } = u.bbox;
    ctx.save();
    ctx.fillStyle = DOWN_FILL;
    for (const [a, b] of data.down) {
      const x0 = u.valToPos(a / 1000, 'x', true);
      const x1 = u.valToPos(b / 1000, 'x', true);
      ctx.fillRect(x0, y, Math.max(1, x1 - x0), height);
    }
    ctx.restore();
  }

  // Over the grid, under the series: one crisp line per band within the scale.
  function drawBands(u) {
    const { ctx } = u;
    const { left, width } = u.bbox;
    const lineWidth = Math.max(1, Math.round(devicePixelRatio));
    ctx.save();
    ctx.lineWidth = lineWidth;
    for (const band of shownBands) {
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

  const options = {
    width: Math.max(200, container.clientWidth),
    height: HEIGHT,
    scales: {
      x: { time: true, range: () => [data.start / 1000, data.to / 1000] },
      y: { range: () => [0, top] },
    },
    series: [
      { label: 'time', value: (u, v) => (v === null || v === undefined ? '—' : dateTimeText(v * 1000)) },
      { label: 'min', stroke: RANGE_LINE, width: 1, points: { show: false }, value: secondsValue },
      { label: 'median', stroke: LINE, width: 1.5, value: secondsValue },
      { label: 'max', stroke: RANGE_LINE, width: 1, points: { show: false }, value: secondsValue },
    ],
    bands: [{ series: [3, 1], fill: RANGE_FILL }],
    axes: [
      {
        splits: (u, axis, min, max) => {
          const list = timeTicks(min * 1000, max * 1000, u.bbox.width / devicePixelRatio);
          ticks = new Map(list.map((tick) => [tick.t / 1000, tick.label]));
          return list.map((tick) => tick.t / 1000);
        },
        values: (u, splits) => splits.map((s) => ticks.get(s) ?? ''),
      },
      { values: (u, splits) => secondsAxisText(splits), size: 56 },
    ],
    hooks: { drawClear: [shadeDown], drawAxes: [drawBands] },
    cursor: { drag: { x: false, y: false } },
  };
  const plot = new uPlot(options, [data.x, data.min, data.median, data.max], container);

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

  return {
    plot,
    data,
    destroy() {
      observer.disconnect();
      cancelAnimationFrame(frame);
      plot.destroy();
    },
  };
}
