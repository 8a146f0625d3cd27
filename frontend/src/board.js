// SPDX-License-Identifier: GPL-3.0-or-later
// The status board: one row per configured target, trouble first (DOWN, SLOW, UP, never checked,
// muted, paused; configuration order within each), or sorted by the column whose header was
// clicked. Rows are built once per target list and then only their texts and attributes change,
// from GetStatusBoard answers and from checkResult events; with a thousand targets a live pass
// writes text, it never rebuilds. A row whose place in the order changes is moved, with the
// others of its pass, once the events of a task are handled.

import { alertNotes, isMuted, silenceText } from './alertOptions.js';
import { GetStatusBoard, SetPaused } from './bridge.js';
import { certTag } from './certificate.js';
import { dateTimeText } from './chartData.js';
import { colourToRgb, fitContrast, hex, parseRgb } from './contrast.js';
import { passes, stateWords, targetWords } from './filter.js';
import { bandColour } from './logViewer.js';
import { bellIcon, muteTarget, openMuteMenu } from './muteMenu.js';
import { showStatusToast } from './notices.js';
import { statusMark, symbol } from './symbols.js';
import {
  BOARD_COLUMNS,
  OFFLINE_NOTICE,
  durationText,
  markWord,
  pausedSinceText,
  reasonText,
  secondsText,
  sortRows,
  sparkGeometry,
  statusTone,
  uptimeCell,
} from './summary.js';
import { errorText, state } from './state.js';

const SPARK_WIDTH = 96;
const SPARK_HEIGHT = 20;
const CHUNK_ROWS = 50;
const ROW_HEIGHT = 40; // style.css, .board-row's least height
const PERIODS = ['day', 'week', 'month'];
const SVG = 'http://www.w3.org/2000/svg';
// A response time is text on its row's tint: its band colour is darkened or lightened to the text
// ratio there (a little over 4.5:1, so well past the 3:1 a mark needs), keeping the band's hue.
const TIME_RATIO = 4.6;

// The header: each column's words, and the key it sorts by (summary.js), if any.
const COLUMNS = [
  { label: 'Status', sort: 'status' },
  { label: 'Target', sort: 'target' },
  { label: 'Last', sort: 'last', num: true },
  { label: '24 h', sort: 'day', num: true },
  { label: '7 d', sort: 'week', num: true },
  { label: '30 d', sort: 'month', num: true },
  { label: 'Last 24 h' },
  { label: 'Since', sort: 'since' },
  { label: '', name: 'Pause' },
  { label: '', name: 'Mute' },
];

const STATUS_NAMES = { down: 'DOWN', slow: 'SLOW', up: 'UP', paused: 'paused' };

// The empty row every row is cloned from.
function rowTemplate() {
  const row = document.createElement('div');
  row.className = 'board-row tone-none';
  row.tabIndex = 0;
  row.setAttribute('role', 'button');
  const span = (className) => {
    const element = document.createElement('span');
    element.className = className;
    row.append(element);
    return element;
  };
  statusMark(span('board-mark'));
  const target = span('board-target');
  const name = document.createElement('span');
  name.className = 'board-name';
  // The second line: the server, the days its certificate has left, and what holds the target's
  // alerts back, if anything.
  const sub = document.createElement('span');
  sub.className = 'board-sub';
  const server = document.createElement('span');
  server.className = 'board-server';
  const cert = document.createElement('span');
  cert.className = 'board-cert';
  cert.hidden = true;
  const note = document.createElement('span');
  note.className = 'board-note';
  sub.append(server, cert, note);
  target.append(name, sub);
  span('board-seconds');
  // The ratio; the span it covers comes under it while the history is younger than the period.
  for (const period of PERIODS) span(`board-uptime uptime-${period}`).append(document.createTextNode(''));
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'board-spark');
  svg.setAttribute('viewBox', `0 0 ${SPARK_WIDTH} ${SPARK_HEIGHT}`);
  svg.setAttribute('width', String(SPARK_WIDTH));
  svg.setAttribute('height', String(SPARK_HEIGHT));
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('preserveAspectRatio', 'none');
  const downs = document.createElementNS(SVG, 'path');
  downs.setAttribute('class', 'spark-down');
  const line = document.createElementNS(SVG, 'path');
  line.setAttribute('class', 'spark-line');
  svg.append(downs, line);
  row.append(svg);
  span('board-since');
  const pause = document.createElement('button');
  pause.type = 'button';
  pause.className = 'board-pause';
  // Pause while checked, resume while paused: the row's tone picks the sign (style.css).
  pause.append(symbol(['paused', 'resume'], 'sym pause-sign'));
  row.append(pause);
  const mute = document.createElement('button');
  mute.type = 'button';
  mute.className = 'board-mute';
  mute.setAttribute('aria-haspopup', 'menu');
  mute.setAttribute('aria-expanded', 'false');
  mute.append(bellIcon());
  row.append(mute);
  return row;
}

function setAttr(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

// A line a row shows only at times (why it is DOWN, an uptime's span): made the first time it has
// something to say and emptied (so hidden) after, so that most rows of a large board never hold it.
function lineAfter(node, className) {
  const line = document.createElement('span');
  line.className = className;
  node.after(line);
  return line;
}

// What a row shows is kept beside it (entry.was), so a value already shown costs a comparison in
// script rather than a read of the document: a refresh of a thousand rows writes almost nothing.
function changed(entry, key, value) {
  if (entry.was[key] === value) return false;
  entry.was[key] = value;
  return true;
}

function writeText(entry, key, element, text) {
  if (changed(entry, key, text)) element.textContent = text;
}

function writeAttr(entry, key, element, name, value) {
  if (changed(entry, key, value)) element.setAttribute(name, value);
}

// The header's cells, a button in each sortable one; its signs show the direction of the sort.
function fillHead(head) {
  head.setAttribute('role', 'row');
  head.removeAttribute('aria-hidden');
  head.replaceChildren(
    ...COLUMNS.map((column) => {
      const cell = document.createElement('span');
      cell.setAttribute('role', 'columnheader');
      if (column.num) cell.className = 'num';
      if (column.name) cell.setAttribute('aria-label', column.name);
      if (!column.sort) {
        cell.textContent = column.label;
        return cell;
      }
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'board-sort';
      button.dataset.sort = column.sort;
      button.append(column.label, symbol(['up', 'down'], 'sym sort-sign'));
      cell.append(button);
      return cell;
    }),
  );
}

// area: the board's own elements, { rows, head, historyLine, offlineLine, error, empty }.
// onOpen(target) opens the detail of a row's target; onStatusFilter(tone) is told whenever the
// board starts or stops showing one status only (null: all).
export function createBoard({ rows: list, head, historyLine, offlineLine, error, empty }, onOpen, onStatusFilter = () => {}) {
  const template = rowTemplate();
  let entries = []; // { target, row, cells, ... }, in configuration order
  let order = []; // the same entries as the rows stand
  let chunks = [];
  let fresh = false; // chunks built and not yet in the document
  let byKey = new Map(); // key → entries (equal targets are listed once each)
  let clockOffset = 0; // App's clock minus the page's, from the last answer
  let answerNow = null; // App's clock when it wrote the last answer
  let loading = null;
  let again = false;
  const entryOf = new WeakMap(); // row → entry
  const sort = { column: 'status', direction: BOARD_COLUMNS.status.first };
  let placing = false;
  let query = '';
  let statusFilter = null; // 'down', 'slow', 'up', 'paused' or null
  let shownCount = 0;

  // Shown in the rows' place when a filter leaves none of them.
  const noMatch = document.createElement('div');
  noMatch.className = 'board-nomatch';
  noMatch.setAttribute('role', 'status');
  noMatch.textContent = 'No target matches';
  noMatch.hidden = true;
  list.after(noMatch);
  // Above the header while one status only is shown, with the way back to all of them.
  const filterNote = document.createElement('div');
  filterNote.className = 'board-filter-note';
  filterNote.hidden = true;
  const filterWords = document.createElement('span');
  const showAll = document.createElement('button');
  showAll.type = 'button';
  showAll.textContent = 'Show all';
  showAll.addEventListener('click', () => filterStatus(null));
  filterNote.append(filterWords, ' ', showAll);
  (head ?? list).before(filterNote);

  if (head) {
    fillHead(head);
    head.addEventListener('click', (event) => {
      const button = event.target instanceof Element ? event.target.closest('[data-sort]') : null;
      if (!button) return;
      const column = button.dataset.sort;
      if (column === sort.column) sort.direction = sort.direction === 'ascending' ? 'descending' : 'ascending';
      else Object.assign(sort, { column, direction: BOARD_COLUMNS[column].first });
      showSort();
      place();
    });
    showSort();
  }

  function showSort() {
    for (const button of head.querySelectorAll('[data-sort]')) {
      const cell = button.parentElement;
      if (button.dataset.sort === sort.column) setAttr(cell, 'aria-sort', sort.direction);
      else cell.removeAttribute('aria-sort');
    }
  }

  // One listener for all rows: a click or Enter on a row opens its target; on the row's Pause
  // button it pauses or resumes the target instead, and on its bell it opens the mute menu.
  const rowEntry = (event) => {
    const row = event.target instanceof Element ? event.target.closest('.board-row') : null;
    return row ? entryOf.get(row) : undefined;
  };
  const onButton = (event, selector) => event.target instanceof Element && event.target.closest(selector) !== null;
  list.addEventListener('click', (event) => {
    const entry = rowEntry(event);
    if (!entry) return;
    if (onButton(event, '.board-pause')) togglePause(entry);
    else if (onButton(event, '.board-mute')) openMute(entry);
    else onOpen(entry.target);
  });
  list.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    // The buttons' own Enter and Space are their clicks.
    if (onButton(event, 'button')) return;
    const entry = rowEntry(event);
    if (!entry) return;
    event.preventDefault();
    onOpen(entry.target);
  });

  const now = () => Date.now() + clockOffset;

  function cellsOf(row) {
    const [mark, target, seconds, day, week, month, spark, since, pause, mute] = row.children;
    const [name, sub] = target.children;
    const uptime = (cell) => ({ cell, ratio: cell.firstChild, span: null });
    return {
      mark,
      markWord: mark.lastChild,
      name,
      reason: null,
      server: sub.children[0],
      cert: sub.children[1],
      note: sub.children[2],
      seconds,
      uptime: { day: uptime(day), week: uptime(week), month: uptime(month) },
      downs: spark.firstChild,
      line: spark.lastChild,
      since,
      pause,
      mute,
    };
  }

  function fillStatus(entry) {
    const { target, row, cells } = entry;
    const paused = target.paused === true;
    const tone = statusTone(target.status, paused);
    entry.tone = tone;
    fillClass(entry);
    writeText(entry, 'mark', cells.markWord, markWord(target.status, paused));
    writeAttr(entry, 'markTitle', cells.mark, 'title', paused ? 'not checked while paused' : target.lastMessage ?? 'not checked yet');
    writeAttr(entry, 'pauseTitle', cells.pause, 'title', paused ? 'Resume checking this target' : 'Pause checking this target');
    const action = paused ? 'Resume' : 'Pause';
    writeAttr(entry, 'pauseLabel', cells.pause, 'aria-label', `${action} ${target.labelServer ?? ''} ${target.labelName ?? ''}`.trim());
    const muted = isMuted(target);
    writeAttr(entry, 'muteClass', cells.mute, 'class', muted ? 'board-mute muted' : 'board-mute');
    const about = `${target.labelServer ?? ''} ${target.labelName ?? ''}`.trim();
    writeAttr(entry, 'muteLabel', cells.mute, 'aria-label', `${muted ? 'Muted' : 'Mute'} alerts about ${about}`);
    writeAttr(entry, 'muteTitle', cells.mute, 'title', muted ? `Alerts ${silenceText(target.silence, now())}` : 'Mute this target\'s alerts');
    writeText(entry, 'seconds', cells.seconds, secondsText(target.lastSeconds));
    fillInk(entry);
    const reason = reasonText(target);
    if (reason && !cells.reason) cells.reason = lineAfter(cells.name, 'board-reason');
    if (cells.reason) {
      writeText(entry, 'reason', cells.reason, reason);
      // The line wraps between words; a word longer than the cell is clipped, whole here.
      writeAttr(entry, 'reasonTitle', cells.reason, 'title', reason);
    }
    fillSince(entry);
    fillNote(entry);
    fillCert(entry);
  }

  // The row's tone, and whether the filter hides it.
  function fillClass(entry) {
    writeAttr(entry, 'class', entry.row, 'class', `board-row tone-${entry.tone}${entry.shown ? '' : ' filter-miss'}`);
  }

  // A DOWN check's time is a timeout or a refusal, not an answer: it takes no band colour.
  function fillInk(entry) {
    const tone = entry.tone;
    const colour =
      tone === 'up' || tone === 'slow' ? bandColour(state.timingBands, entry.target.lastSeconds ?? 0) ?? '' : '';
    const ink = colour ? timeInk(colour, tone) : '';
    // Compared with what was written, not with the style, which reads back normalised.
    if (changed(entry, 'ink', ink)) entry.cells.seconds.style.color = ink;
  }

  // Each tone's row background in the scheme in force, read once from a row that is never shown,
  // and each band colour as it reads on it.
  const backgrounds = new Map();
  const inks = new Map();
  let probe = null;
  function rowBackground(tone) {
    let rgb = backgrounds.get(tone);
    if (!rgb) {
      if (!probe) {
        probe = document.createElement('div');
        probe.hidden = true;
        probe.setAttribute('aria-hidden', 'true');
        noMatch.after(probe);
      }
      probe.className = `board-row board-probe tone-${tone}`;
      rgb = parseRgb(getComputedStyle(probe).backgroundColor) ?? [255, 255, 255];
      backgrounds.set(tone, rgb);
    }
    return rgb;
  }

  function timeInk(colour, tone) {
    const key = `${tone} ${colour}`;
    let ink = inks.get(key);
    if (ink === undefined) {
      const rgb = colourToRgb(colour);
      ink = rgb ? hex(fitContrast(rgb, rowBackground(tone), TIME_RATIO)) : colour;
      inks.set(key, ink);
    }
    return ink;
  }

  // The other scheme has other tints: every time is fitted to them again.
  window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', () => {
    backgrounds.clear();
    inks.clear();
    for (const entry of entries) fillInk(entry);
  });

  // The days left, coloured as the end nears; nothing while no certificate was read.
  function fillCert(entry) {
    const tag = certTag(entry.target.cert);
    const cell = entry.cells.cert;
    if (!tag) {
      if (changed(entry, 'certHidden', true)) cell.hidden = true;
      return;
    }
    writeText(entry, 'cert', cell, tag.text);
    writeAttr(entry, 'certClass', cell, 'class', `board-cert cert-${tag.band}`);
    writeAttr(entry, 'certTitle', cell, 'title', tag.title);
    if (changed(entry, 'certHidden', false)) cell.hidden = false;
  }

  // "confirming 2 of 3", "muted until 07:00": why a DOWN target has had no alert (yet).
  function fillNote(entry) {
    writeText(entry, 'note', entry.cells.note, alertNotes(entry.target, now()).join(' · '));
  }

  function fillSince(entry) {
    const { target, cells } = entry;
    const paused = target.paused === true;
    let text = '';
    if (paused) text = pausedSinceText(target.pausedAt, now());
    else if (typeof target.since === 'number') text = durationText(now() - target.since);
    writeText(entry, 'since', cells.since, text);
    // The cell is short; the tooltip has the full date.
    const title = paused && typeof target.pausedAt === 'number' ? `paused ${dateTimeText(target.pausedAt)}` : '';
    if (!changed(entry, 'sinceTitle', title)) return;
    if (title) cells.since.setAttribute('title', title);
    else cells.since.removeAttribute('title');
  }

  // Asks App to pause or resume the row's target; the row changes with the board read after it,
  // not before, so it never shows a state App did not take.
  async function togglePause(entry) {
    const button = entry.cells.pause;
    if (button.disabled) return;
    button.disabled = true;
    try {
      await SetPaused(entry.target.key, entry.target.paused !== true);
    } catch (failure) {
      showStatusToast(errorText(failure), 6000);
      return;
    } finally {
      button.disabled = false;
    }
    await refresh();
  }

  // The menu acts on the row's target; the row changes with the board read after the call.
  function openMute(entry) {
    openMuteMenu(entry.cells.mute, {
      muted: isMuted(entry.target),
      onChoose: async (until) => {
        if (await muteTarget(entry.target.key, until)) await refresh();
      },
    });
  }

  function fillRest(entry) {
    const { target, cells } = entry;
    writeText(entry, 'name', cells.name, String(target.labelName ?? ''));
    writeText(entry, 'server', cells.server, String(target.labelServer ?? ''));
    writeAttr(entry, 'url', cells.name, 'title', String(target.url ?? ''));
    for (const period of PERIODS) {
      const shown = uptimeCell(period, target.uptime?.[period], target.firstAt, answerNow ?? now());
      const cell = cells.uptime[period];
      if (changed(entry, `${period}Ratio`, shown.text)) cell.ratio.nodeValue = shown.text;
      if (shown.span && !cell.span) cell.span = lineAfter(cell.ratio, 'uptime-span');
      if (cell.span) writeText(entry, `${period}Span`, cell.span, shown.span);
      writeAttr(entry, `${period}Title`, cell.cell, 'title', shown.title);
    }
    const spark = sparkGeometry(target.spark, SPARK_WIDTH, SPARK_HEIGHT);
    writeAttr(entry, 'spark', cells.line, 'd', spark.path);
    writeAttr(entry, 'downs', cells.downs, 'd', spark.downs.map((x) => `M${x - 2} 0h4v${SPARK_HEIGHT}h-4Z`).join(''));
  }

  // New rows for a new target list, not yet placed: place() puts them into their chunks.
  function build(targets) {
    entries = targets.map((target) => {
      const row = template.cloneNode(true);
      const entry = { target, row, cells: cellsOf(row), was: {}, tone: 'none', words: null, shown: true };
      entryOf.set(row, entry);
      return entry;
    });
    order = [];
    shownCount = entries.length;
    // Rows go in chunks that the browser lays out only near the viewport (style.css): a thousand
    // rows are twenty boxes to place, not a thousand.
    chunks = [];
    for (let n = 0; n < targets.length; n += CHUNK_ROWS) {
      const chunk = document.createElement('div');
      chunk.className = 'board-chunk';
      chunks.push(chunk);
    }
    // A last chunk that is not full is told its own height.
    const partial = targets.length % CHUNK_ROWS;
    if (partial) chunks.at(-1).style.containIntrinsicSize = `auto ${partial * ROW_HEIGHT}px`;
    fresh = true;
    byKey = new Map();
    for (const entry of entries) {
      const same = byKey.get(entry.target.key);
      if (same) same.push(entry);
      else byKey.set(entry.target.key, [entry]);
    }
  }

  // The target list as App answers it; rows stay when the keys are the same in the same order.
  function show(answer) {
    const targets = (Array.isArray(answer?.targets) ? answer.targets : []).filter((t) => t && typeof t === 'object');
    if (typeof answer?.now === 'number') clockOffset = answer.now - Date.now();
    const same = targets.length === entries.length && targets.every((t, n) => t.key === entries[n].target.key);
    answerNow = typeof answer?.now === 'number' ? answer.now : null;
    if (!same) build(targets);
    targets.forEach((target, n) => {
      entries[n].target = target;
      fillRest(entries[n]);
      fillStatus(entries[n]);
    });
    refilter();
    place();
    // New rows reach the document filled and in order, in one insertion.
    if (fresh) list.replaceChildren(...chunks);
    fresh = false;
    empty.hidden = targets.length > 0;
    if (answer?.history) setHistoryState(answer.history);
  }

  // One answer at a time; a refresh asked for meanwhile runs once the answer is in.
  async function refresh() {
    if (loading) {
      again = true;
      return loading;
    }
    loading = (async () => {
      do {
        again = false;
        try {
          const answer = await GetStatusBoard();
          error.hidden = true;
          show(answer);
        } catch (failure) {
          error.textContent = `The board could not be read: ${errorText(failure)}`;
          error.hidden = false;
        }
      } while (again);
      loading = null;
    })();
    return loading;
  }

  // A result as it arrives: the row changes at once, the uptimes and the sparkline at the next
  // refresh.
  function checkResult(result) {
    const same = byKey.get(result?.key);
    if (!same) return;
    const sortKey = BOARD_COLUMNS[sort.column].key;
    for (const entry of same) {
      // A check already under way when the target was paused does not unpause its row.
      if (entry.target.paused === true) continue;
      const previous = entry.target;
      const before = sortKey(previous);
      const status = result.status;
      entry.target = {
        ...previous,
        status,
        since: previous.status === status && typeof previous.since === 'number' ? previous.since : result.at,
        lastAt: result.at,
        lastSeconds: result.seconds,
        lastMessage: result.message,
        // Sent with every result: a result without them holds nothing back.
        confirming: result.confirming ?? null,
        silence: result.silence ?? null,
        // Read again at every check of an https target; a result from before the member keeps
        // what the board last said.
        cert: 'cert' in result ? result.cert : previous.cert,
      };
      fillStatus(entry);
      if (query !== '' || statusFilter !== null) filterOne(entry);
      if (sortKey(entry.target) !== before) placeSoon();
    }
    if (query !== '' || statusFilter !== null) showNoMatch();
  }

  // The rows in the order of the sort in force. Each chunk takes its slice of that order; a row
  // out of place is moved, so a row that changes group costs a move per chunk between its old
  // place and its new one, not a rebuild.
  function place() {
    placing = false;
    order = sortRows(entries, sort.column, sort.direction);
    order.forEach((entry, n) => {
      entry.place = n;
    });
    // A row taken out to be moved loses the focus: whatever in it had it gets it back.
    const focused = list.contains(document.activeElement) ? document.activeElement : null;
    chunks.forEach((chunk, c) => {
      const from = c * CHUNK_ROWS;
      const to = Math.min(from + CHUNK_ROWS, order.length);
      let child = chunk.firstChild;
      for (let n = from; n < to; n++) {
        const row = order[n].row;
        if (child === row) {
          child = child.nextSibling;
          continue;
        }
        // A row that moved further down leaves at once rather than pushing the rest ahead of it.
        if (child && child.nextSibling === row && entryOf.get(child).place > n) {
          const gone = child;
          child = row.nextSibling;
          gone.remove();
          continue;
        }
        chunk.insertBefore(row, child);
      }
      // Rows still after the slice belong to later chunks, which take them in turn.
    });
    if (focused && document.activeElement !== focused) focused.focus({ preventScroll: true });
  }

  // Results come many to a task (a batch's events): their rows are placed once, after the task.
  function placeSoon() {
    if (placing) return;
    placing = true;
    queueMicrotask(() => {
      if (placing) place();
    });
  }

  // Whether a row passes the text filter and the status shown; a row that fails is hidden.
  function filterOne(entry) {
    const pass =
      (statusFilter === null || entry.tone === statusFilter) &&
      (query === '' || passes(`${(entry.words ??= targetWords(entry.target))} ${stateWords(entry.target)}`, query));
    if (pass === entry.shown) return;
    entry.shown = pass;
    shownCount += pass ? 1 : -1;
    fillClass(entry);
  }

  function showNoMatch() {
    const none = entries.length > 0 && shownCount === 0;
    if (noMatch.hidden === none) noMatch.hidden = !none;
  }

  function refilter() {
    for (const entry of entries) filterOne(entry);
    // Chunks sized for full rows would leave gaps: while filtered, every chunk is laid out.
    list.classList.toggle('board-filtered', query !== '' || statusFilter !== null);
    showNoMatch();
  }

  // The text typed in the row filter (already lower-cased).
  function filterText(text) {
    query = text;
    refilter();
  }

  // One status only (from the summary line's counts), or all again with null.
  function filterStatus(tone) {
    const next = tone in STATUS_NAMES ? tone : null;
    if (next === statusFilter) return;
    statusFilter = next;
    filterWords.textContent = next ? `Only ${STATUS_NAMES[next]} targets are shown.` : '';
    filterNote.hidden = next === null;
    refilter();
    onStatusFilter(next);
  }

  function setHistoryState(history) {
    const trouble = history && history.state !== 'ok' && history.state !== undefined;
    historyLine.textContent = trouble ? String(history.text || history.state) : '';
    historyLine.hidden = !trouble;
  }

  // While the computer has no network, its rows say less than they seem to: told above them.
  function setOffline(offline) {
    if (!offlineLine) return;
    offlineLine.textContent = offline ? OFFLINE_NOTICE : '';
    offlineLine.hidden = !offline;
  }

  // The "since" durations move with the clock, and a note's "until" gains its date after midnight.
  function tick() {
    for (const entry of entries) {
      fillSince(entry);
      fillNote(entry);
    }
  }

  // The entry now shown for a key, so the detail opens with the latest figures.
  const targetOf = (key) => byKey.get(key)?.[0]?.target ?? null;

  return {
    refresh,
    show,
    checkResult,
    setHistoryState,
    setOffline,
    tick,
    targetOf,
    filterText,
    filterStatus,
    statusFilter: () => statusFilter,
  };
}
