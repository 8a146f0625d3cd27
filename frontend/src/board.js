// SPDX-License-Identifier: GPL-3.0-or-later
// The status board: one row per configured target, in configuration order. Rows are built once per
// target list and then only their texts and attributes change, from GetStatusBoard answers and
// from checkResult events; with a thousand targets a live pass writes text, it never rebuilds.

import { alertNotes, isMuted, silenceText } from './alertOptions.js';
import { GetStatusBoard, SetPaused } from './bridge.js';
import { certTag } from './certificate.js';
import { dateTimeText } from './chartData.js';
import { darkForm, lightForm } from './contrast.js';
import { bandColour } from './logViewer.js';
import { bellIcon, muteTarget, openMuteMenu } from './muteMenu.js';
import { showStatusToast } from './notices.js';
import { statusMark, symbol } from './symbols.js';
import {
  OFFLINE_NOTICE,
  checksTitle,
  durationText,
  markWord,
  pausedSinceText,
  percentText,
  secondsText,
  sparkGeometry,
  statusTone,
} from './summary.js';
import { errorText, state } from './state.js';

const SPARK_WIDTH = 96;
const SPARK_HEIGHT = 20;
const CHUNK_ROWS = 50;
const ROW_HEIGHT = 40; // style.css, .board-row
const PERIODS = ['day', 'week', 'month'];
const SVG = 'http://www.w3.org/2000/svg';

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
  for (const period of PERIODS) span(`board-uptime uptime-${period}`);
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

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setAttr(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

// area: the board's own elements, { rows, historyLine, offlineLine, error, empty }. onOpen(target)
// opens the detail of a row's target.
export function createBoard({ rows: list, historyLine, offlineLine, error, empty }, onOpen) {
  const template = rowTemplate();
  let entries = []; // { target, row, cells }, in configuration order
  let byKey = new Map(); // key → entries (equal targets are listed once each)
  let clockOffset = 0; // App's clock minus the page's, from the last answer
  let loading = null;
  let again = false;
  const entryOf = new WeakMap(); // row → entry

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
    return {
      mark,
      markWord: mark.lastChild,
      name,
      server: sub.children[0],
      cert: sub.children[1],
      note: sub.children[2],
      seconds,
      uptime: { day, week, month },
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
    setAttr(row, 'class', `board-row tone-${tone}`);
    setText(cells.markWord, markWord(target.status, paused));
    setAttr(cells.mark, 'title', paused ? 'not checked while paused' : target.lastMessage ?? 'not checked yet');
    setAttr(cells.pause, 'title', paused ? 'Resume checking this target' : 'Pause checking this target');
    const action = paused ? 'Resume' : 'Pause';
    setAttr(cells.pause, 'aria-label', `${action} ${target.labelServer ?? ''} ${target.labelName ?? ''}`.trim());
    const muted = isMuted(target);
    setAttr(cells.mute, 'class', muted ? 'board-mute muted' : 'board-mute');
    const about = `${target.labelServer ?? ''} ${target.labelName ?? ''}`.trim();
    setAttr(cells.mute, 'aria-label', `${muted ? 'Muted' : 'Mute'} alerts about ${about}`);
    setAttr(cells.mute, 'title', muted ? `Alerts ${silenceText(target.silence, now())}` : 'Mute this target\'s alerts');
    setText(cells.seconds, secondsText(target.lastSeconds));
    // A DOWN check's time is a timeout or a refusal, not an answer: it takes no band colour.
    const colour =
      tone === 'up' || tone === 'slow' ? bandColour(state.timingBands, target.lastSeconds ?? 0) ?? '' : '';
    // Compared with what was written, not with the style, which reads back normalised.
    if (entry.colour !== colour) {
      entry.colour = colour;
      cells.seconds.style.color = lightForm(colour);
      // The dark scheme paints the band's lighter form (style.css).
      if (colour) cells.seconds.style.setProperty('--band-dark', darkForm(colour));
      else cells.seconds.style.removeProperty('--band-dark');
    }
    fillSince(entry);
    fillNote(entry);
    fillCert(entry);
  }

  // The days left, coloured as the end nears; nothing while no certificate was read.
  function fillCert({ target, cells }) {
    const tag = certTag(target.cert);
    const cell = cells.cert;
    if (!tag) {
      if (!cell.hidden) cell.hidden = true;
      return;
    }
    setText(cell, tag.text);
    setAttr(cell, 'class', `board-cert cert-${tag.band}`);
    setAttr(cell, 'title', tag.title);
    if (cell.hidden) cell.hidden = false;
  }

  // "confirming 2 of 3", "muted until 07:00": why a DOWN target has had no alert (yet).
  function fillNote({ target, cells }) {
    setText(cells.note, alertNotes(target, now()).join(' · '));
  }

  function fillSince({ target, cells }) {
    const paused = target.paused === true;
    let text = '';
    if (paused) text = pausedSinceText(target.pausedAt, now());
    else if (typeof target.since === 'number') text = durationText(now() - target.since);
    setText(cells.since, text);
    // The cell is short; the tooltip has the full date.
    const title = paused && typeof target.pausedAt === 'number' ? `paused ${dateTimeText(target.pausedAt)}` : '';
    if (title) setAttr(cells.since, 'title', title);
    else if (cells.since.hasAttribute('title')) cells.since.removeAttribute('title');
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

  function fillRest({ target, cells }) {
    setText(cells.name, String(target.labelName ?? ''));
    setText(cells.server, String(target.labelServer ?? ''));
    setAttr(cells.name, 'title', String(target.url ?? ''));
    for (const period of PERIODS) {
      const uptime = target.uptime?.[period];
      setText(cells.uptime[period], percentText(uptime?.ratio));
      setAttr(cells.uptime[period], 'title', checksTitle(period, uptime));
    }
    const spark = sparkGeometry(target.spark, SPARK_WIDTH, SPARK_HEIGHT);
    setAttr(cells.line, 'd', spark.path);
    setAttr(cells.downs, 'd', spark.downs.map((x) => `M${x - 2} 0h4v${SPARK_HEIGHT}h-4Z`).join(''));
  }

  function build(targets) {
    const fragment = document.createDocumentFragment();
    let chunk = null;
    entries = targets.map((target, index) => {
      // Rows go in chunks that the browser lays out only near the viewport (style.css): a
      // thousand rows are twenty boxes to place, not a thousand.
      if (index % CHUNK_ROWS === 0) {
        chunk = document.createElement('div');
        chunk.className = 'board-chunk';
        fragment.append(chunk);
      }
      const row = template.cloneNode(true);
      const entry = { target, row, cells: cellsOf(row), colour: '' };
      entryOf.set(row, entry);
      chunk.append(row);
      return entry;
    });
    // A last chunk that is not full is told its own height.
    const partial = targets.length % CHUNK_ROWS;
    if (chunk && partial) chunk.style.containIntrinsicSize = `auto ${partial * ROW_HEIGHT}px`;
    list.replaceChildren(fragment);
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
    if (!same) build(targets);
    targets.forEach((target, n) => {
      entries[n].target = target;
      fillRest(entries[n]);
      fillStatus(entries[n]);
    });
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
    for (const entry of same) {
      // A check already under way when the target was paused does not unpause its row.
      if (entry.target.paused === true) continue;
      const previous = entry.target;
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
    }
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

  return { refresh, show, checkResult, setHistoryState, setOffline, tick, targetOf };
}
