// SPDX-License-Identifier: GPL-3.0-or-later
// Page-wide state shared by the status bar, the log viewer and the settings editor. It lives as
// long as the window; nothing of it is stored.
export const state = {
  // Seconds the countdown restarts from: the monitor's interval in force, unknown (null) until an
  // event or a Save tells it, so that no guess is ever counted down.
  pageInterval: null,
  viewerCap: 100, // most batch groups the log viewer keeps
  timingBands: [], // the settings' timing bands, as the log viewer uses them
  secondsLeft: 0,
  editedConfig: null, // the FullConfig record the settings editor works on
  configError: null, // why config.json failed to load, until a save replaces it
  configTrouble: null, // what the backend says of it: line and column, member, the backup offered
};

// The interval the monitor loop runs by: it takes a missing, zero or negative interval as 60.
export function intervalOrDefault(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 60;
}

// A missing or zero cap means 100 groups; a negative cap is honoured (it empties the viewer).
export function capOrDefault(value) {
  return value || 100;
}

// The text of a failed bound call: the shell rejects with plain text, other failures are errors.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
