// SPDX-License-Identifier: GPL-3.0-or-later
// The top bar's menu: a button that opens a list of the view switch, About and Quit. It behaves
// as a desktop menu does: the arrow keys, Home and End move through it, Enter or Space picks, and
// Escape, Tab, a pick or a click anywhere else closes it.

// button: the menu button; list: the element with role="menu" whose [data-menu] items it holds.
// actions: the item's data-menu name → what picking it does.
export function createTopMenu(button, list, actions) {
  const items = () => [...list.querySelectorAll('[data-menu]')];
  const isOpen = () => !list.hidden;

  function focusItem(index) {
    const all = items();
    all[(index + all.length) % all.length].focus();
  }

  function open(focusIndex = 0) {
    if (!isOpen()) {
      list.hidden = false;
      button.setAttribute('aria-expanded', 'true');
    }
    focusItem(focusIndex);
  }

  // returnFocus: back to the button (Escape, a pick); a click elsewhere or Tab leaves focus where
  // the user put it.
  function close(returnFocus) {
    if (!isOpen()) return;
    list.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    if (returnFocus) button.focus();
  }

  button.addEventListener('click', () => (isOpen() ? close(true) : open(0)));
  button.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      open(event.key === 'ArrowDown' ? 0 : -1);
    }
  });

  list.addEventListener('keydown', (event) => {
    const all = items();
    const at = all.indexOf(document.activeElement);
    switch (event.key) {
      case 'ArrowDown':
        focusItem(at + 1);
        break;
      case 'ArrowUp':
        focusItem(at - 1);
        break;
      case 'Home':
        focusItem(0);
        break;
      case 'End':
        focusItem(-1);
        break;
      case 'Escape':
        // Only the menu closes: the page's own Escape (dialogs, the filter) sees the key handled.
        close(true);
        break;
      case 'Tab':
        close(false);
        return;
      default:
        return;
    }
    event.preventDefault();
  });

  list.addEventListener('click', (event) => {
    const item = event.target.closest('[data-menu]');
    if (!item) return;
    close(true);
    actions[item.dataset.menu]?.();
  });

  // Pressed anywhere outside the button and the menu: closed before that press does anything else.
  document.addEventListener(
    'pointerdown',
    (event) => {
      if (isOpen() && !list.contains(event.target) && !button.contains(event.target)) close(false);
    },
    true,
  );

  return {
    isOpen,
    open,
    close,
    // Marks the view in front; the mail view has no item, so neither is marked then.
    setView(view) {
      for (const item of list.querySelectorAll('[role="menuitemradio"]')) {
        item.setAttribute('aria-checked', String(item.dataset.menu === view));
      }
    },
  };
}
