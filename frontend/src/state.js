// Page-wide state shared by the status bar, the log viewer and the settings editor. It lives as
// long as the window; nothing of it is stored.
export const state = {
  pageInterval: 60, // seconds the countdown restarts from
  viewerCap: 100, // most batch groups the log viewer keeps
  secondsLeft: 0,
  editedConfig: null, // the FullConfig record the settings editor works on
};

// A missing or zero interval means the monitor's own default; negative values are kept as given.
export function intervalOrDefault(value) {
  return value || 60;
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
