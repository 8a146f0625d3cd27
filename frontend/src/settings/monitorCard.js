// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor and log numbers of Settings: the check interval, the days the activity log is kept
// and how many checks the log viewer shows.

import { checkInterval, checkKeepDays, checkViewerBatches } from '../fieldRules.js';
import { state } from '../state.js';
import { inputState, numberText } from './common.js';

export function createMonitorCard() {
  const $ = (id) => document.getElementById(id);
  const interval = $('cfg-interval');
  const logDays = $('cfg-log-days');
  const logMax = $('cfg-log-max');

  return {
    fill(settings) {
      interval.value = settings.intervalSeconds ?? '';
      logDays.value = settings.logFileKeepDays ?? '';
      logMax.value = settings.logViewerChecksMax ?? '';
    },
    // The two values the page itself follows, as the loop runs them now.
    showLoop() {
      interval.value = state.pageInterval;
      logMax.value = state.viewerCap;
    },
    validate: () => [
      [interval, checkInterval(numberText(interval))],
      [logDays, checkKeepDays(numberText(logDays))],
      [logMax, checkViewerBatches(numberText(logMax))],
    ],
    apply(settings, value) {
      settings.intervalSeconds = value(interval);
      settings.logFileKeepDays = value(logDays);
      settings.logViewerChecksMax = value(logMax);
    },
    values: () => [interval, logDays, logMax].map(inputState),
  };
}
