// SPDX-License-Identifier: GPL-3.0-or-later
// The page's views, the live log, the board (whose place the target detail takes while it is
// open) and the mail list, and the summary line above them. Each view area scrolls on its own; a
// hidden area loses its layout, so its scroll position is kept here and put back when it is shown
// again.

import { OFFLINE_TEXT, isOffline, summaryParts } from './summary.js';
import { statusMark } from './symbols.js';

// onDetailClosed is told whenever the detail gives the board its place back, by its own Back
// button or by the Board button. onViewShown is told the view's name ("log", "board" or "mail")
// each time one is put in front, whoever asked for it.
export function createViews(
  { logArea, boardArea, detailArea, mailArea, logButton, boardButton, mailButton },
  onBoardShown,
  onMailShown = () => {},
  onDetailClosed = () => {},
  onViewShown = () => {},
) {
  let view = 'log';
  let boardPane = boardArea; // the board or the detail, whichever was shown last
  const scroll = new WeakMap();

  function swap(from, to) {
    if (from === to) return;
    if (from && !from.hidden) {
      scroll.set(from, [from.scrollTop, from.scrollLeft]);
      from.hidden = true;
    }
    to.hidden = false;
    const [top, left] = scroll.get(to) ?? [0, 0];
    to.scrollTop = top;
    to.scrollLeft = left;
  }

  const areaOf = (name) => (name === 'log' ? logArea : name === 'mail' ? mailArea : boardPane);
  const visible = () => areaOf(view);

  function press() {
    logButton.setAttribute('aria-pressed', String(view === 'log'));
    boardButton.setAttribute('aria-pressed', String(view === 'board'));
    mailButton?.setAttribute('aria-pressed', String(view === 'mail'));
    onViewShown(view);
  }

  function showLog() {
    if (view === 'log') return;
    swap(visible(), logArea);
    view = 'log';
    press();
  }

  function showBoard() {
    const from = visible();
    view = 'board';
    press();
    swap(from, boardPane);
    onBoardShown();
  }

  function showMail() {
    const from = visible();
    view = 'mail';
    press();
    swap(from, mailArea);
    onMailShown();
  }

  // Within the board view: the detail in the board's place, and back.
  function showDetail() {
    const from = visible();
    view = 'board';
    boardPane = detailArea;
    press();
    swap(from, detailArea);
  }

  function backToBoard() {
    const from = visible();
    const closing = boardPane === detailArea;
    view = 'board';
    boardPane = boardArea;
    press();
    swap(from, boardArea);
    if (closing) onDetailClosed();
    onBoardShown();
  }

  logButton.addEventListener('click', showLog);
  // Board always leads to the board list: from the detail too, as its Back button does.
  boardButton.addEventListener('click', () => {
    if (view === 'board' && boardPane === boardArea) return;
    if (boardPane === detailArea && view === 'board') backToBoard();
    else showBoard();
  });
  mailButton?.addEventListener('click', () => {
    if (view !== 'mail') showMail();
  });

  return {
    showLog,
    showBoard,
    showDetail,
    showMail,
    backToBoard,
    boardShown: () => view === 'board' && boardPane === boardArea,
    detailShown: () => view === 'board' && boardPane === detailArea,
    mailShown: () => view === 'mail',
  };
}

// "2 DOWN · 1 SLOW · 5 UP", each count with its status word and a shape of its own (style.css),
// so the line reads without its colours; "· 3 PAUSED" follows while some targets are paused, and
// "· this computer is offline" while it is. Hidden until the first summary arrives. Each count is
// a button: onPick(tone) is told its tone when it is pressed, null when it is let go; press(tone)
// shows which one the board follows (null: none).
export function createSummaryLine(element, onPick = () => {}) {
  // Each piece is its tone's shape and its words; `words` holds where each tone's count goes.
  const words = new Map();
  let pressed = null;
  const piece = (tone) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = `summary-part tone-${tone}`;
    button.dataset.tone = tone;
    button.setAttribute('aria-pressed', 'false');
    words.set(tone, statusMark(button));
    return button;
  };
  const pieces = new Map();
  summaryParts(null).forEach((part, index) => {
    if (index > 0) element.append(' · ');
    pieces.set(part.tone, element.appendChild(piece(part.tone)));
  });
  // Taken out of the line rather than hidden, so its text is the line as read.
  const pausedSeparator = document.createTextNode(' · ');
  pieces.set('paused', piece('paused'));
  const offlineSeparator = document.createTextNode(' · ');
  const offline = document.createElement('span');
  offline.className = 'summary-offline';
  offline.textContent = OFFLINE_TEXT;

  element.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('.summary-part') : null;
    if (button) onPick(button.dataset.tone === pressed ? null : button.dataset.tone);
  });

  function press(tone) {
    pressed = pieces.has(tone) ? tone : null;
    for (const [name, button] of pieces) button.setAttribute('aria-pressed', String(name === pressed));
  }

  function show(summary) {
    const parts = summaryParts(summary);
    for (const part of parts) {
      const span = pieces.get(part.tone);
      words.get(part.tone).textContent = `${part.n} ${part.word}`;
      span.classList.toggle('zero', part.n === 0);
    }
    const paused = pieces.get('paused');
    if (parts.some((part) => part.tone === 'paused')) {
      if (!paused.isConnected) element.append(pausedSeparator, paused);
    } else {
      pausedSeparator.remove();
      paused.remove();
    }
    // Always last, after the paused count when that comes back.
    if (isOffline(summary)) {
      if (element.lastChild !== offline) element.append(offlineSeparator, offline);
    } else {
      offlineSeparator.remove();
      offline.remove();
    }
    element.hidden = false;
  }

  return { show, press };
}
