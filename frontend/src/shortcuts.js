// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's keys: Escape closes the topmost dialog only, Ctrl+R or F5 checks now instead of
// reloading the page, Ctrl+, opens the settings and Ctrl+F the row filter.

// The action of a key press, or null. Pure, so the table is tested without a page.
export function keyAction(event) {
  const ctrl = event.ctrlKey || event.metaKey;
  if (event.key === 'Escape' && !ctrl && !event.altKey) return 'close';
  if (event.key === 'F5' || (ctrl && !event.altKey && (event.key === 'r' || event.key === 'R'))) return 'check';
  if (ctrl && !event.altKey && event.key === ',') return 'settings';
  if (ctrl && !event.altKey && (event.key === 'f' || event.key === 'F')) return 'filter';
  return null;
}

// page: { confirmShown, about, editor, filter, checkNow }. The confirmation dialog answers Escape
// itself (and marks the key handled); every other layer is closed from here, topmost first.
export function installShortcuts({ confirmShown, about, editor, filter, checkNow }) {
  const dialogShown = () => confirmShown() || about.isShown() || editor.isShown();

  document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented) return;
    const action = keyAction(event);
    if (!action) return;
    if (action === 'close') {
      if (confirmShown()) return;
      if (about.isShown()) about.close();
      else if (editor.isShown()) editor.requestClose();
      else if (filter.isOpen()) filter.close();
      else return;
      event.preventDefault();
      return;
    }
    // A reload would drop the page's whole state, whatever is open.
    event.preventDefault();
    if (action === 'check') {
      if (!dialogShown()) checkNow();
    } else if (action === 'settings') {
      if (!confirmShown() && !about.isShown()) editor.openSettings();
    } else if (action === 'filter') {
      if (!dialogShown()) filter.open();
    }
  });
}
