// SPDX-License-Identifier: GPL-3.0-or-later
// The Desktop card of Settings: the desktop switches, saved with the rest, and Start at login,
// which is not a setting and acts at once.

import { GetAutostart, SetAutostart } from '../bridge.js';
import { showStatusToast } from '../notices.js';
import { errorText } from '../state.js';
import { inputState, setFlag, showFieldMessage } from './common.js';

// The desktop switches of the settings, each a checkbox of the Desktop card.
export const DESKTOP_SWITCHES = [
  ['notificationsOff', 'cfg-notifications-off', 'No desktop notifications'],
  ['keepMonitoringWhenClosed', 'cfg-keep-monitoring', 'Keep monitoring when the window is closed'],
];

const desktopMarkup = `
      <div class="config-section" role="heading" aria-level="4">Desktop</div>
      <div class="config-card desktop-card">
${DESKTOP_SWITCHES.map(
  ([, id, text]) => `        <label class="desktop-switch"><input type="checkbox" id="${id}"> ${text}</label>`,
).join('\n')}
        <div id="cfg-notifications-state" class="history-state" hidden></div>
      </div>`;

// modal: the settings modal, into whose body the card is placed.
export function createDesktopCard(modal) {
  const $ = (id) => document.getElementById(id);
  // The Desktop card stands before the History card.
  const historyHeading = modal.querySelector('.history-card')?.previousElementSibling;
  if (historyHeading) historyHeading.insertAdjacentHTML('beforebegin', desktopMarkup);
  else modal.querySelector('.config-body').insertAdjacentHTML('beforeend', desktopMarkup);
  const switches = DESKTOP_SWITCHES.map(([key, id]) => [key, $(id)]);

  // Start at login is a file of the desktop session, not a setting: the switch acts at once
  // (never through Save or Cancel), shows whether the entry is there, and never counts as unsaved.
  const autostartRow = document.createElement('div');
  autostartRow.className = 'autostart-row';
  autostartRow.innerHTML =
    '<label><input type="checkbox" id="cfg-autostart" role="switch" aria-describedby="cfg-autostart-msg"> Start at login</label>' +
    '<div id="cfg-autostart-msg" class="field-msg" aria-live="polite"></div>';
  modal.querySelector('.desktop-card').prepend(autostartRow);
  const autostartBox = $('cfg-autostart');
  const autostartMessage = $('cfg-autostart-msg');
  const showAutostartProblem = (text) => showFieldMessage(autostartBox, autostartMessage, { error: text });

  async function refreshAutostart() {
    try {
      const found = await GetAutostart();
      autostartBox.checked = found?.enabled === true;
      autostartBox.title = found?.path ? `Entry: ${found.path}` : '';
      autostartBox.disabled = false;
      showAutostartProblem('');
    } catch (error) {
      autostartBox.checked = false;
      autostartBox.disabled = true;
      showAutostartProblem(`Start at login is not available: ${errorText(error)}`);
    }
  }

  async function changeAutostart() {
    const wanted = autostartBox.checked;
    autostartBox.disabled = true;
    try {
      const now = await SetAutostart(wanted);
      autostartBox.checked = now?.enabled === true;
      showAutostartProblem('');
      showStatusToast(autostartBox.checked ? 'Tallowick will start at login' : 'Tallowick will not start at login', 3000);
    } catch (error) {
      autostartBox.checked = !wanted;
      showAutostartProblem(`Start at login could not be changed: ${errorText(error)}`);
    } finally {
      autostartBox.disabled = false;
    }
  }
  autostartBox.addEventListener('change', changeAutostart);

  return {
    fill(settings) {
      for (const [key, box] of switches) box.checked = settings[key] === true;
    },
    apply(settings) {
      for (const [key, box] of switches) setFlag(settings, key, box.checked);
    },
    values: () => switches.map(([, box]) => inputState(box)),
    refreshAutostart,
    // Shown in the card from then on: the switches above have no service to reach.
    setNotificationsUnavailable(text) {
      const line = $('cfg-notifications-state');
      line.textContent = text;
      line.hidden = !text;
    },
  };
}
