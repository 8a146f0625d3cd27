// SPDX-License-Identifier: GPL-3.0-or-later
// Text and geometry for the summary line, the status board and the history card: pure functions
// of what App sends, so they are tested without a page.

import { isMuted } from './alertOptions.js';
import { dateText, dateTimeText } from './chartData.js';

export const STATUS_WORDS = ['UP', 'SLOW', 'DOWN'];

// The status class of a row or a mark: "up", "slow", "down", or "none" for a target never checked
// (or any word App does not send). A paused target is "paused" whatever its last status was.
export function statusTone(status, paused = false) {
  if (paused === true) return 'paused';
  return STATUS_WORDS.includes(status) ? status.toLowerCase() : 'none';
}

// The word of a status mark: what statusTone makes of it, "—" for a target never checked.
export function markWord(status, paused = false) {
  const tone = statusTone(status, paused);
  return tone === 'paused' ? 'PAUSED' : tone === 'none' ? '—' : status;
}

const count = (value) => (Number.isInteger(value) && value >= 0 ? value : 0);

// The pieces of the summary line, worst first, as the board orders its attention. Paused targets
// are counted last, and only when there are some: a setup that never pauses reads as it always did.
export function summaryParts(summary) {
  const parts = [
    { tone: 'down', word: 'DOWN', n: count(summary?.down) },
    { tone: 'slow', word: 'SLOW', n: count(summary?.slow) },
    { tone: 'up', word: 'UP', n: count(summary?.up) },
  ];
  const paused = count(summary?.paused);
  if (paused > 0) parts.push({ tone: 'paused', word: 'PAUSED', n: paused });
  return parts;
}

// While the computer itself has no network, a site it cannot reach is not called DOWN and mail
// waits: the counts alone would read as all well.
export const OFFLINE_TEXT = 'this computer is offline';
export const OFFLINE_NOTICE = `${OFFLINE_TEXT}: sites it cannot reach are not called DOWN and mail waits`;

export const isOffline = (summary) => summary?.offline === true;

export function summaryText(summary) {
  const parts = summaryParts(summary).map((part) => `${part.n} ${part.word}`);
  if (isOffline(summary)) parts.push(OFFLINE_TEXT);
  return parts.join(' · ');
}

// The "since" cell of a paused row: when it was paused, in local time, as short as the cell
// wants: "paused 12:40" today, "paused 24 Oct 12:40" this year, "paused 24 Oct 2025" before;
// "paused" alone when App does not know when.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function pausedSinceText(pausedAt, now) {
  if (typeof pausedAt !== 'number' || !Number.isFinite(pausedAt)) return 'paused';
  return `paused ${shortWhenText(pausedAt, now)}`;
}

// A moment as short as a cell wants it, seen from now: "12:40", "24 Oct 12:40", "24 Oct 2025".
export function shortWhenText(at, now) {
  const when = new Date(at);
  const time = dateTimeText(at).slice(11);
  if (dateText(at) === dateText(now)) return time;
  const day = `${when.getDate()} ${MONTHS[when.getMonth()]}`;
  if (when.getFullYear() === new Date(now).getFullYear()) return `${day} ${time}`;
  return `${day} ${when.getFullYear()}`;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// A span of time in its two largest units, rounded down: "45 s", "12 min", "3 h 12 min", "2 d 4 h".
// A whole unit drops its zero tail ("3 h", "2 d"). Empty for no span; a span the clocks' drift made
// slightly negative counts as none.
export function durationText(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '';
  const span = Math.max(0, ms);
  if (span < MINUTE) return `${Math.floor(span / 1000)} s`;
  if (span < HOUR) return `${Math.floor(span / MINUTE)} min`;
  if (span < DAY) {
    const hours = Math.floor(span / HOUR);
    const minutes = Math.floor((span % HOUR) / MINUTE);
    return minutes ? `${hours} h ${minutes} min` : `${hours} h`;
  }
  const days = Math.floor(span / DAY);
  const hours = Math.floor((span % DAY) / HOUR);
  return hours ? `${days} d ${hours} h` : `${days} d`;
}

// An uptime ratio as a percentage with at most two decimals, never rounded up: 0.99996 is "99.99 %",
// only a ratio of exactly 1 is "100 %". No figure (a period without checks) is "—".
export function percentText(ratio) {
  if (typeof ratio !== 'number' || !Number.isFinite(ratio)) return '—';
  const hundredths = Math.floor(Math.min(1, Math.max(0, ratio)) * 10000 + 1e-7);
  const text = (hundredths / 100).toFixed(2).replace(/\.?0+$/, '');
  return `${text} %`;
}

const PERIOD_WORDS = { day: '24 h', week: '7 d', month: '30 d' };
const PERIOD_MS = { day: DAY, week: 7 * DAY, month: 30 * DAY };

// A span in its largest unit alone, rounded down, for a cell with no room for more: "3 h", "12 min".
export function spanText(ms) {
  const span = Math.max(0, ms);
  if (span < MINUTE) return `${Math.floor(span / 1000)} s`;
  if (span < HOUR) return `${Math.floor(span / MINUTE)} min`;
  if (span < DAY) return `${Math.floor(span / HOUR)} h`;
  return `${Math.floor(span / DAY)} d`;
}

// An uptime cell: the ratio, the span it covers when the target's history is younger than the
// period (a week's 100 % over three hours says little), and its tooltip. firstAt is the target's
// first stored check; now is App's clock of the same answer.
export function uptimeCell(period, uptime, firstAt, now) {
  const ratio = uptime?.ratio;
  if (count(uptime?.checks) === 0 || typeof ratio !== 'number' || !Number.isFinite(ratio)) {
    return { text: '—', span: '', title: checksTitle(period, uptime) };
  }
  const text = percentText(ratio);
  const young = typeof firstAt === 'number' && typeof now === 'number' && now - firstAt < (PERIOD_MS[period] ?? 0);
  if (!young) return { text, span: '', title: checksTitle(period, uptime) };
  const span = spanText(now - firstAt);
  return { text, span, title: `${text} over the last ${span} (history starts ${shortWhenText(firstAt, now)})` };
}

// The tooltip of an uptime cell.
export function checksTitle(period, uptime) {
  const n = count(uptime?.checks);
  const span = PERIOD_WORDS[period] ?? period;
  if (n === 0) return `no checks in the last ${span}`;
  // Grouped by hand: a locale-aware formatter per call would cost the board's thousand rows
  // most of a refresh.
  const grouped = String(n).replace(/\B(?=(\d{3})+$)/g, ',');
  return `${grouped} ${n === 1 ? 'check' : 'checks'} in the last ${span}`;
}

// Seconds as the board shows the latest answer: three decimals, as the log lines have them.
export function secondsText(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '—';
  return `${seconds.toFixed(3)} s`;
}

// A size in bytes with decimal units: "812 B", "1.5 KB", "12.3 MB".
export function sizeText(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '—';
  if (bytes < 1000) return `${Math.round(bytes)} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 999.95 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

// The sparkline of a board row in a box of width × height: the path of the mean response times,
// broken where an hour has none, scaled to the row's own slowest hour (so a fast site's wobble
// still shows), and the x of each hour that had DOWN checks. With one point the path is a dot.
export function sparkGeometry(spark, width, height) {
  const points = Array.isArray(spark) ? spark : [];
  const step = points.length > 1 ? width / (points.length - 1) : 0;
  const x = (index) => (points.length > 1 ? index * step : width / 2);
  let top = 0;
  for (const point of points) {
    if (typeof point?.seconds === 'number' && point.seconds > top) top = point.seconds;
  }
  // A pixel of room at each edge keeps the stroke inside the box.
  const y = (seconds) => (top > 0 ? height - 1 - (seconds / top) * (height - 2) : height - 1);
  const round = (v) => Math.round(v * 10) / 10;
  const runs = [];
  let run = null;
  const downs = [];
  points.forEach((point, index) => {
    const seconds = point?.seconds;
    if (typeof seconds === 'number' && Number.isFinite(seconds)) {
      if (!run) runs.push((run = []));
      run.push([round(x(index)), round(y(seconds))]);
    } else {
      run = null;
    }
    if (count(point?.down) > 0) downs.push(round(x(index)));
  });
  // A lone hour between gaps still shows, as a stroke one pixel long.
  const path = runs
    .map((r) => (r.length === 1 ? `M${r[0][0] - 0.5} ${r[0][1]} h1` : `M${r.map((p) => p.join(' ')).join(' L')}`))
    .join(' ');
  return { path, downs };
}

// The note over a target's history. The rule is always shown, once; the start only when the
// history is younger than the period shown, which is when a missing past is worth explaining.
export const HISTORY_RULE = 'Renaming a target or changing its address starts a new history.';

export function historyStartText(firstAt, fromMs, timeText) {
  if (firstAt === null || firstAt === undefined) return 'No history yet.';
  if (typeof firstAt !== 'number' || firstAt <= fromMs) return '';
  return `History starts ${timeText(firstAt)}.`;
}

// Why a DOWN or SLOW target is so, for the line under its name: App's message for DOWN ("HTTP 503",
// "Missing expected text: Welcome"), the time for SLOW (App gives SLOW no message of its own).
// Empty for any other state, a paused target's old trouble included.
export function reasonText(target) {
  const tone = statusTone(target?.status, target?.paused === true);
  if (tone === 'down') return String(target.lastMessage ?? '').trim() || 'no answer';
  if (tone === 'slow') return `Slow answer: ${secondsText(target.lastSeconds)}`;
  return '';
}

// The board's order of attention. A muted target has been seen to and a paused one is not
// checked, so both follow the rest whatever their last status; a target never checked has nothing
// to tell yet and waits after the UP ones.
const RANKS = { down: 0, slow: 1, up: 2, none: 3 };
export const MUTED_RANK = 4;
export const PAUSED_RANK = 5;

export function attentionRank(target) {
  if (target?.paused === true) return PAUSED_RANK;
  if (isMuted(target)) return MUTED_RANK;
  return RANKS[statusTone(target?.status)];
}

const finite = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// The board's sortable columns: each a key of a target (null: nothing to sort by, always last)
// and the direction of a first click, the one that puts trouble first: lowest uptime, slowest
// answer, latest change.
export const BOARD_COLUMNS = {
  status: { first: 'ascending', key: attentionRank },
  target: { first: 'ascending', text: true, key: (t) => `${t.labelName ?? ''}\u0000${t.labelServer ?? ''}` },
  last: { first: 'descending', key: (t) => finite(t.lastSeconds) },
  day: { first: 'ascending', key: (t) => uptimeKey(t, 'day') },
  week: { first: 'ascending', key: (t) => uptimeKey(t, 'week') },
  month: { first: 'ascending', key: (t) => uptimeKey(t, 'month') },
  // How long the target has been as it is (paused: since it was paused), as a negated start.
  since: { first: 'ascending', key: (t) => negate(finite(t.paused === true ? t.pausedAt : t.since)) },
};

const negate = (value) => (value === null ? null : -value);

function uptimeKey(target, period) {
  const uptime = target.uptime?.[period];
  return count(uptime?.checks) > 0 ? finite(uptime?.ratio) : null;
}

// rows ({ target }, in configuration order) as the board shows them, sorted by a column; rows
// that sort alike keep their configuration order in either direction.
export function sortRows(rows, column = 'status', direction = 'ascending') {
  const sorting = BOARD_COLUMNS[column] ?? BOARD_COLUMNS.status;
  const sign = direction === 'descending' ? -1 : 1;
  const keyed = rows.map((row, index) => ({ row, index, key: sorting.key(row.target ?? {}) }));
  keyed.sort((a, b) => {
    const x = a.key;
    const y = b.key;
    if (x === null || y === null) {
      if (x !== y) return x === null ? 1 : -1;
    } else if (x !== y) {
      const order = sorting.text ? collator.compare(x, y) : x < y ? -1 : 1;
      if (order !== 0) return sign * order;
    }
    return a.index - b.index;
  });
  return keyed.map((k) => k.row);
}
