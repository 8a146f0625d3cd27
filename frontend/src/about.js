// SPDX-License-Identifier: GPL-3.0-or-later
// About: the program itself, in a page dialog: its version, where its configuration, activity log
// and history live, how large the history is, and a way to open each folder.

import { GetAppInfo, GetHistoryInfo, GetPaths, OpenFolder } from './bridge.js';
import { errorText } from './state.js';
import { sizeText } from './summary.js';

const KINDS = ['config', 'log', 'history'];

export function createAbout() {
  const $ = (id) => document.getElementById(id);
  const overlay = $('about-dialog');
  const problem = $('about-error');
  let returnFocus = null;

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
    $('about-close').focus();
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
