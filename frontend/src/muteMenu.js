// SPDX-License-Identifier: GPL-3.0-or-later
// The mute menu of a target, opened from its board row or its detail: a short list of how long to
// hold its alerts back, and Unmute while it is muted. One menu serves the whole page; it is a
// menu in the ARIA sense (arrow keys move, Enter or Space chooses, Escape and Tab close it).

import { SetMuted } from './bridge.js';
import { muteChoices } from './alertOptions.js';
import { showStatusToast } from './notices.js';
import { errorText } from './state.js';

// A bell, crossed out while muted: drawn, since the text signs for it are emoji in most fonts.
const SVG = 'http://www.w3.org/2000/svg';
const BELL = 'M8 2.5a3.5 3.5 0 0 0-3.5 3.5v2.6L3.2 11h9.6l-1.3-2.4V6A3.5 3.5 0 0 0 8 2.5ZM6.6 12.5a1.5 1.5 0 0 0 2.8 0';
const SLASH = 'M2.5 2.5l11 11';

export function bellIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', '14');
  svg.setAttribute('height', '14');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'bell');
  for (const [d, cls] of [
    [BELL, 'bell-body'],
    [SLASH, 'bell-slash'],
  ]) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    path.setAttribute('class', cls);
    svg.append(path);
  }
  return svg;
}

// Asks App to mute (or, with "", unmute) a target; a refusal is told as a notice. Resolves to
// whether App took it.
export async function muteTarget(key, until) {
  try {
    await SetMuted(key, until);
    return true;
  } catch (failure) {
    showStatusToast(errorText(failure), 6000);
    return false;
  }
}

let menu = null;
let opener = null;
let chosen = null;

function items() {
  return [...menu.querySelectorAll('[role="menuitem"]')];
}

function close({ refocus = true } = {}) {
  if (!menu || menu.hidden) return;
  menu.hidden = true;
  opener?.setAttribute('aria-expanded', 'false');
  if (refocus) opener?.focus();
  opener = null;
  chosen = null;
}

function build() {
  menu = document.createElement('div');
  menu.id = 'mute-menu';
  menu.className = 'mute-menu';
  menu.setAttribute('role', 'menu');
  menu.hidden = true;
  menu.addEventListener('click', (event) => {
    const item = event.target instanceof Element ? event.target.closest('[role="menuitem"]') : null;
    if (!item) return;
    const onChoose = chosen;
    close();
    onChoose?.(item.dataset.until);
  });
  menu.addEventListener('keydown', (event) => {
    const list = items();
    const at = list.indexOf(document.activeElement);
    let next = null;
    if (event.key === 'ArrowDown') next = list[(at + 1) % list.length];
    else if (event.key === 'ArrowUp') next = list[(at - 1 + list.length) % list.length];
    else if (event.key === 'Home') next = list[0];
    else if (event.key === 'End') next = list.at(-1);
    else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
      return;
    } else if (event.key === 'Tab') {
      close({ refocus: false });
      return;
    } else {
      return;
    }
    event.preventDefault();
    next?.focus();
  });
  // A click anywhere else closes it, as any menu.
  document.addEventListener(
    'pointerdown',
    (event) => {
      if (menu.hidden || menu.contains(event.target) || opener?.contains(event.target)) return;
      close({ refocus: false });
    },
    true,
  );
  document.body.append(menu);
}

// Opens the menu under `button` (toggles it when already open there). muted: whether Unmute is
// offered; onChoose(until) gets the stored form of the choice.
export function openMuteMenu(button, { muted, onChoose, now = Date.now() }) {
  if (!menu) build();
  if (!menu.hidden && opener === button) {
    close();
    return;
  }
  close({ refocus: false });
  menu.replaceChildren(
    ...muteChoices(now, muted).map(({ label, until }) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.setAttribute('role', 'menuitem');
      item.tabIndex = -1;
      item.dataset.until = until;
      item.textContent = label;
      return item;
    }),
  );
  opener = button;
  chosen = onChoose;
  button.setAttribute('aria-expanded', 'true');
  menu.hidden = false;
  // Under the button, kept inside the window.
  const box = button.getBoundingClientRect();
  const width = menu.offsetWidth;
  const height = menu.offsetHeight;
  const left = Math.max(4, Math.min(box.right - width, window.innerWidth - width - 4));
  const below = box.bottom + 2;
  const top = below + height > window.innerHeight - 4 ? Math.max(4, box.top - height - 2) : below;
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  items()[0]?.focus();
}

export const muteMenuShown = () => Boolean(menu && !menu.hidden);
