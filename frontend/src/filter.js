// SPDX-License-Identifier: GPL-3.0-or-later
// The row filter (Ctrl+F): keeps the live log rows and the board rows whose text holds the typed
// text, whatever its case, and hides the others by a class. Nothing is rebuilt, so with 20,000
// rows a keystroke costs one pass over them; a row's lower-cased text is kept the first time it
// is read, since a log row's text never changes. Rows added while a filter is on are sorted as
// they arrive; while it is off, nothing watches them.

const MISS = 'filter-miss';

// Whether a row's text passes the query (both already lower-cased; an empty query passes all).
export function passes(text, query) {
  return query === '' || text.includes(query);
}

export function createFilter({ bar, input, closeButton, logContainer, boardRows }) {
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

  // A board row is about its target: name, server and address (the status and figures move).
  function boardText(row) {
    const name = row.querySelector('.board-name');
    const server = row.querySelector('.board-server');
    return `${name?.textContent ?? ''} ${server?.textContent ?? ''} ${name?.title ?? ''}`.toLowerCase();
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

  function sortBoard() {
    for (const row of boardRows.querySelectorAll('.board-row')) setMiss(row, !passes(boardText(row), query));
  }

  function sortAll() {
    for (const group of logContainer.children) if (group.classList.contains('log-batch')) sortGroup(group);
    sortBoard();
  }

  function clearAll() {
    for (const element of [...logContainer.querySelectorAll(`.${MISS}`), ...boardRows.querySelectorAll(`.${MISS}`)]) {
      element.classList.remove(MISS);
    }
  }

  function onMutations(records) {
    let board = false;
    for (const record of records) {
      if (boardRows.contains(record.target)) {
        board = true;
        continue;
      }
      const target = record.target;
      if (target === logContainer) {
        // A new group starts empty: hidden until a row of it passes.
        for (const node of record.addedNodes) if (node.classList?.contains('log-batch')) sortGroup(node);
      } else if (target.classList?.contains('log-batch')) {
        if (sortRows(target, record.addedNodes)) setMiss(target, false);
      }
    }
    if (board) sortBoard();
  }

  function watch(on) {
    if (on && !observer) {
      observer = new MutationObserver(onMutations);
      observer.observe(logContainer, { childList: true, subtree: true });
      observer.observe(boardRows, { childList: true, subtree: true });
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
