// SPDX-License-Identifier: GPL-3.0-or-later
// The History card of Settings: the store's size, its state when it is not working as it should,
// and clearing it. Nothing here is saved with the settings.

import { ClearHistory, GetHistoryInfo } from '../bridge.js';
import { customConfirm, showStatusToast } from '../notices.js';
import { errorText } from '../state.js';
import { sizeText } from '../summary.js';

// onCleared: called after the history was cleared, so views showing it can reload.
export function createHistoryCard(onCleared) {
  const $ = (id) => document.getElementById(id);

  async function refresh() {
    const size = $('cfg-history-size');
    const line = $('cfg-history-state');
    try {
      const info = await GetHistoryInfo();
      size.textContent = sizeText(info?.sizeBytes);
      const trouble = info && info.state !== undefined && info.state !== 'ok';
      line.textContent = trouble ? String(info.text || info.state) : '';
      line.hidden = !trouble;
    } catch (error) {
      size.textContent = '—';
      line.textContent = `The history could not be read: ${errorText(error)}`;
      line.hidden = false;
    }
  }

  async function clear() {
    const yes = await customConfirm(
      'Clear the check history of every target? Uptimes, charts, incidents and the record of mails sent are removed; the activity log stays.',
    );
    if (!yes) return;
    try {
      await ClearHistory();
      showStatusToast('History cleared', 3000);
    } catch (error) {
      showStatusToast(`Clearing the history failed: ${errorText(error)}`, 5000);
    }
    await refresh();
    onCleared();
  }

  $('cfg-history-clear').addEventListener('click', clear);

  return { refresh };
}
