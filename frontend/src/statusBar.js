// SPDX-License-Identifier: GPL-3.0-or-later
// The top bar's countdown and Check Now button, and the version label of the bottom bar.

import { GetAppInfo, TriggerCheck } from './bridge.js';
import { countdownText } from './countdown.js';
import { state } from './state.js';

export function createStatusBar() {
  const countdown = document.getElementById('countdown');
  const checkButton = document.getElementById('check-btn');
  const versionLabel = document.getElementById('version-label');

  function updateCountdown() {
    countdown.textContent = countdownText(state.secondsLeft);
  }

  // The countdown only shows time; batches are paced by the monitor loop, not by this ticker.
  function tick() {
    if (state.secondsLeft > 0) {
      state.secondsLeft -= 1;
      updateCountdown();
    }
  }

  async function requestCheck() {
    try {
      await TriggerCheck();
    } catch (error) {
      console.error('TriggerCheck error:', error);
    }
  }

  function setCheckEnabled(enabled) {
    checkButton.disabled = !enabled;
  }

  // With no interval known yet there is nothing to count from: the countdown stays stopped.
  function restartCountdown() {
    state.secondsLeft = state.pageInterval ?? 0;
    updateCountdown();
  }

  function setCountdown(secondsLeft) {
    state.secondsLeft = secondsLeft;
    updateCountdown();
  }

  async function showVersion() {
    try {
      const info = await GetAppInfo();
      if (info && typeof info === 'object') versionLabel.textContent = info.version || 'v0.0.0';
    } catch (error) {
      console.error('GetAppInfo error:', error);
    }
  }

  checkButton.addEventListener('click', () => {
    if (checkButton.disabled) return; // a script-dispatched click reaches even a disabled button
    state.secondsLeft = 0;
    updateCountdown();
    requestCheck();
  });

  return { updateCountdown, tick, requestCheck, setCheckEnabled, restartCountdown, setCountdown, showVersion };
}
