// SPDX-License-Identifier: GPL-3.0-or-later
// The row filter (Ctrl+F): keeps the live log rows and the board rows whose text holds the typed
// text, whatever its case, and hides the others by a class. Nothing is rebuilt, so with 20,000
// rows a keystroke costs one pass over them; a row's lower-cased text is kept the first time it
// is read, since a log row's text never changes. Rows added while a filter is on are sorted as
// they arrive; while it is off, nothing watches them. The board hides its own rows (board.js),
// judged from its targets rather than from its cells, by the words below.

import { isMuted } from './alertOptions.js';
import { statusTone } from './summary.js';

const MISS = 'filter-miss';

// Whether a row's text passes the query (both already lower-cased; an empty query passes all).
export function passes(text, query) {
  return query === '' || text.includes(query);
}

// What a board row answers to, lower-cased: its target's name, server and address, which do not
// change while the row lives, and the words of its state, which do ("down", "slow", "up",
// "paused", "muted"), so "down" finds the DOWN rows.
export function targetWords(target) {
  return `${target?.labelName ?? ''} ${target?.labelServer ?? ''} ${target?.url ?? ''}`.toLowerCase();
}

export function stateWords(target) {
  const tone = statusTone(target?.status, target?.paused === true);
  const word = tone === 'none' ? '' : tone;
  return isMuted(target) ? `${word} muted` : word;
}

// board: { filterText(query) }, told every change of the query.
export function createFilter({ bar, input, closeButton, logContainer, board }) {
  let query = '';
  const lowered = new WeakMap();
  let observer = null;

  function logText(row) {
    let text = lowered.get(row);
    if (text === undefined) {
      text = row.textContent.toLowerCase();
      lowered.set(row, text);
    }
    return text;
  }

  const setMiss = (element, miss) => {
    if (element.classList.contains(MISS) !== miss) element.classList.toggle(MISS, miss);
  };

  // Sorts the rows given of one group; the group is hidden when none of its rows passes.
  function sortRows(group, rows) {
    let hit = false;
    for (const row of rows) {
      if (!row.classList?.contains('log-row')) continue;
      const pass = passes(logText(row), query);
      setMiss(row, !pass);
      hit ||= pass;
    }
    return hit;
  }

  function sortGroup(group) {
    setMiss(group, !sortRows(group, group.children));
  }

  function sortAll() {
    for (const group of logContainer.children) if (group.classList.contains('log-batch')) sortGroup(group);
  }

  function clearAll() {
    for (const element of logContainer.querySelectorAll(`.${MISS}`)) element.classList.remove(MISS);
  }

  function onMutations(records) {
    for (const record of records) {
      const target = record.target;
      if (target === logContainer) {
        // A new group starts empty: hidden until a row of it passes.
        for (const node of record.addedNodes) if (node.classList?.contains('log-batch')) sortGroup(node);
      } else if (target.classList?.contains('log-batch')) {
        if (sortRows(target, record.addedNodes)) setMiss(target, false);
      }
    }
  }

  function watch(on) {
    if (on && !observer) {
      observer = new MutationObserver(onMutations);
      observer.observe(logContainer, { childList: true, subtree: true });
    } else if (!on && observer) {
      observer.disconnect();
      observer = null;
    }
  }

  function apply(text) {
    const next = String(text ?? '').toLowerCase();
    if (next === query) return;
    query = next;
    document.body.classList.toggle('filtering', query !== '');
    if (query === '') {
      watch(false);
      clearAll();
    } else {
      watch(true);
      sortAll();
    }
    board?.filterText(query);
  }

  const isOpen = () => !bar.hidden;

  function open() {
    bar.hidden = false;
    input.focus();
    input.select();
  }

  function close() {
    input.value = '';
    apply('');
    bar.hidden = true;
    if (document.activeElement === input || document.activeElement === closeButton) input.blur();
  }

  input.addEventListener('input', () => apply(input.value));
  closeButton.addEventListener('click', close);

  return { open, close, isOpen, apply, query: () => query };
}
