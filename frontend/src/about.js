// SPDX-License-Identifier: GPL-3.0-or-later
// About: the program itself, in a page dialog: its version, where its configuration, activity log
// and history live, how large the history is, a way to open each folder, its licence and the
// credits of what others wrote that ships inside it.

import credits from '../../data/credits.json';
import { GetAppInfo, GetHistoryInfo, GetPaths, OpenFolder } from './bridge.js';
import { errorText } from './state.js';
import { sizeText } from './summary.js';

const KINDS = ['config', 'log', 'history'];

function textElement(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  element.textContent = text;
  return element;
}

// The licence and the credits come from data/credits.json, which the Debian copyright file and
// THIRD_PARTY.md are made from too, so the dialog names what the package says it carries.
function fillCredits($) {
  const { program, licenses, thirdParty } = credits;
  const licence = licenses[program.license];
  $('about-licence').textContent =
    program.copyright.map((line) => `Copyright © ${line}.`).join(' ') +
    ` ${program.name} is free software, licensed under the ${licence.title} (${program.license}).`;
  $('about-notice').replaceChildren(...licence.notice.map((paragraph) => textElement('p', '', paragraph)));
  $('about-credits').replaceChildren(
    ...thirdParty.map((piece) => {
      const item = document.createElement('li');
      item.append(
        textElement('div', 'about-credit-name', `${piece.name} ${piece.version}`),
        textElement('div', 'about-credit-detail', `${licenses[piece.license].title} (${piece.license})`),
        ...piece.copyright.map((line) => textElement('div', 'about-credit-detail', `Copyright © ${line}`)),
        textElement('div', 'about-credit-detail', piece.use),
      );
      return item;
    }),
  );
}

export function createAbout() {
  const $ = (id) => document.getElementById(id);
  const overlay = $('about-dialog');
  const problem = $('about-error');
  let returnFocus = null;
  fillCredits($);

  const isShown = () => !overlay.hidden;

  function showProblem(text) {
    problem.textContent = text;
    problem.hidden = !text;
  }

  async function fill() {
    const [info, paths, history] = await Promise.allSettled([GetAppInfo(), GetPaths(), GetHistoryInfo()]);
    if (info.status === 'fulfilled' && paths.status === 'fulfilled') {
      $('about-version').textContent = String(info.value?.version || 'v0.0.0');
      for (const kind of KINDS) $(`about-path-${kind}`).textContent = String(paths.value?.[kind] ?? '—');
    } else {
      const failed = info.status === 'rejected' ? info : paths;
      showProblem(`The program's details could not be read: ${errorText(failed.reason)}`);
    }
    $('about-history-size').textContent =
      history.status === 'fulfilled' ? `(${sizeText(history.value?.sizeBytes)})` : '';
  }

  function open() {
    if (isShown()) return Promise.resolve();
    returnFocus = document.activeElement;
    showProblem('');
    overlay.hidden = false;
    // The dialog is taller than a small window: it opens at its top, with Close focused below.
    overlay.querySelector('.about-box').scrollTop = 0;
    $('about-close').focus({ preventScroll: true });
    return fill();
  }

  function close() {
    if (!isShown()) return;
    overlay.hidden = true;
    if (returnFocus && returnFocus.isConnected) returnFocus.focus();
    returnFocus = null;
  }

  async function openFolder(kind) {
    showProblem('');
    try {
      await OpenFolder(kind);
    } catch (error) {
      showProblem(`The folder could not be opened: ${errorText(error)}`);
    }
  }

  for (const button of overlay.querySelectorAll('[data-open-folder]')) {
    button.addEventListener('click', () => openFolder(button.dataset.openFolder));
  }
  $('about-close').addEventListener('click', close);

  return { open, close, isShown };
}
