// SPDX-License-Identifier: GPL-3.0-or-later
// What the detail chart draws, computed from a GetTargetHistory answer: columns for uPlot, the
// periods to shade as DOWN, and the time axis in local time. Nothing here touches the page, so it
// is tested under a time zone with a daylight-saving change.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const pad2 = (n) => String(n).padStart(2, '0');
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// Local date and time, as the incidents, the mails and the history note show them.
export function dateText(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function dateTimeText(ms) {
  const d = new Date(ms);
  return `${dateText(ms)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// Merges [from, to] spans that touch or overlap; the result is sorted.
export function mergeSpans(spans) {
  const sorted = spans.filter(([a, b]) => b > a).sort((p, q) => p[0] - q[0]);
  const merged = [];
  for (const [a, b] of sorted) {
    const last = merged.at(-1);
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else merged.push([a, b]);
  }
  return merged;
}

// The chart's columns: x in UTC seconds (uPlot's unit) at each bucket's middle, and the min,
// median and max seconds. Where checks are missing, a point with no values breaks the lines and
// the band, so a silent stretch never looks like a steady answer. Buckets can be much shorter than
// the check interval (seconds, over the last hour), so a stretch is silent only when it is longer
// than a bucket and one and a half intervals together. A bucket of DOWN checks only has no response
// time and breaks them too. down: the periods in ms to shade: the buckets holding DOWN checks and
// the incidents, cut to the period shown. top: the largest value. start: where the time axis
// begins (dataStart).
export function chartData(history, { intervalMs = 0 } = {}) {
  const from = num(history?.from) ?? 0;
  const to = num(history?.to) ?? from;
  const bucketMs = num(history?.bucketMs) > 0 ? history.bucketMs : HOUR;
  const silence = bucketMs + 1.5 * (num(intervalMs) > 0 ? intervalMs : 0);
  const buckets = (Array.isArray(history?.buckets) ? history.buckets : [])
    .filter((b) => num(b?.t) !== null)
    .sort((a, b) => a.t - b.t);
  const x = [];
  const min = [];
  const median = [];
  const max = [];
  const spans = [];
  let top = 0;
  let previous = null;
  for (const bucket of buckets) {
    if (previous !== null && bucket.t - previous > silence) {
      x.push((previous + bucketMs) / 1000);
      min.push(null);
      median.push(null);
      max.push(null);
    }
    x.push((bucket.t + bucketMs / 2) / 1000);
    const values = [num(bucket.min), num(bucket.median), num(bucket.max)];
    min.push(values[0]);
    median.push(values[1]);
    max.push(values[2]);
    for (const v of values) if (v !== null && v > top) top = v;
    if (num(bucket.down) > 0) spans.push([bucket.t, bucket.t + bucketMs]);
    previous = bucket.t;
  }
  for (const incident of Array.isArray(history?.incidents) ? history.incidents : []) {
    const start = num(incident?.start);
    if (start === null) continue;
    spans.push([start, num(incident.end) ?? to]);
  }
  const down = mergeSpans(spans.map(([a, b]) => [Math.max(a, from), Math.min(b, to)]));
  return { from, to, start: dataStart(history), bucketMs, x, min, median, max, down, top };
}

// The shortest stretch the time axis shows, so the first minutes of a history are not a sliver.
const SHORTEST_AXIS = 10 * MINUTE;

// Where the time axis begins: the first thing the answer holds (the history's first check, a
// bucket, an incident, a mail) when that lies inside the period, so a target watched for an hour
// shows that hour; the period's start when the history began before it or is empty.
export function dataStart(history) {
  const from = num(history?.from) ?? 0;
  const to = num(history?.to) ?? from;
  const times = [num(history?.firstAt)];
  for (const bucket of Array.isArray(history?.buckets) ? history.buckets : []) times.push(num(bucket?.t));
  for (const incident of Array.isArray(history?.incidents) ? history.incidents : []) times.push(num(incident?.start));
  for (const mail of Array.isArray(history?.mails) ? history.mails : []) times.push(num(mail?.at));
  const known = times.filter((t) => t !== null);
  if (known.length === 0) return from;
  const first = Math.min(...known);
  return Math.max(from, Math.min(first, to - SHORTEST_AXIS));
}

// The top of the y scale: a little above the slowest answer, and far enough to show the next
// timing band above it when that band is near (its line within twice the slowest answer), so the
// user sees how close the answers come to the next colour. A band further up would squash the
// answers into the bottom of the chart: it stays off the scale and the key names it.
export function yTop(top, bands) {
  if (!(top > 0)) return 1;
  let limit = top * 1.15;
  const above = bands
    .map((band) => band.seconds)
    .filter((s) => s > top)
    .sort((a, b) => a - b)[0];
  if (above !== undefined && above * 1.08 <= top * 2) limit = Math.max(limit, above * 1.08);
  return limit;
}

const MINUTE_STEPS = [1, 2, 5, 10, 15, 30];
const HOUR_STEPS = [1, 2, 3, 4, 6, 12];
const DAY_STEPS = [1, 2, 3, 5, 7, 14];
const QUARTER = 15 * MINUTE;

// Local day number, the same for every instant of one local calendar day.
const localDay = (d) => Math.round(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / DAY);

// Ticks of the time axis between fromMs and toMs, at local whole minutes, hours or at the starts of
// local days, as [{ t: ms, label }], about minSpacing pixels apart on an axis widthPx wide.
// Candidates are taken every minute (for minute steps) or every quarter hour of real time, so the
// ticks fall where local clocks show them: over a daylight-saving change the axis neither repeats
// nor skips time, the local hour that is lived twice gets two ticks and the one that is skipped
// none. A tick at the start of a day shows the date instead of the time.
export function timeTicks(fromMs, toMs, widthPx, minSpacing = 70) {
  if (!(toMs > fromMs) || !(widthPx > 0)) return [];
  const wanted = ((toMs - fromMs) * minSpacing) / widthPx;
  const minuteStep = MINUTE_STEPS.find((m) => m * MINUTE >= wanted);
  const hourStep = minuteStep ? 0 : HOUR_STEPS.find((h) => h * HOUR >= wanted);
  const dayStep = minuteStep || hourStep ? 0 : (DAY_STEPS.find((d) => d * DAY >= wanted) ?? DAY_STEPS.at(-1));
  const candidate = minuteStep ? MINUTE : QUARTER;
  const ticks = [];
  let previousDay = localDay(new Date(Math.ceil(fromMs / candidate) * candidate - candidate));
  for (let t = Math.ceil(fromMs / candidate) * candidate; t <= toMs; t += candidate) {
    const d = new Date(t);
    const day = localDay(d);
    const dayStart = day !== previousDay;
    previousDay = day;
    let keep;
    if (minuteStep) keep = d.getMinutes() % minuteStep === 0 || dayStart;
    else if (hourStep) keep = d.getMinutes() === 0 && (d.getHours() % hourStep === 0 || dayStart);
    else keep = dayStart && day % dayStep === 0;
    if (!keep) continue;
    const label = dayStart
      ? `${d.getDate()} ${MONTHS[d.getMonth()]}`
      : `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
    ticks.push({ t, label });
  }
  return ticks;
}

// The y axis' labels: seconds with as few decimals as the step between ticks needs.
export function secondsAxisText(values) {
  const step = values.length > 1 ? Math.abs(values[1] - values[0]) : 1;
  const decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
  return values.map((v) => `${v.toFixed(decimals)} s`);
}
