// SPDX-License-Identifier: GPL-3.0-or-later
// What the Settings cards share: writing a key into the record only while it means something,
// escaping values for the markup they build, the message beside a field, and the record itself.

import { parseUtcTime } from '../alertOptions.js';
import { state } from '../state.js';

const HTML_ESCAPES = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
  '`': '&#96;',
  '/': '&#x2F;',
  '=': '&#61;',
};

// For values placed into attributes of built markup.
export function escapeHtml(value) {
  return String(value || '').replace(/[&<>"'`/=]/g, (ch) => HTML_ESCAPES[ch]);
}

// A switch is written only while it is on: a configuration that never used it is written
// exactly as before.
export function setFlag(record, key, on) {
  if (on) record[key] = true;
  else delete record[key];
  return record;
}

// An alert option is written only while it has a value: an empty field leaves the key out, so a
// configuration that never used it is written exactly as before.
export function setOption(record, key, value) {
  if (value === undefined) delete record[key];
  else record[key] = value;
  return record;
}

// A mute whose time has come means nothing any more; App drops it at its saves, and the editor at
// its own. A mute that does not read as a time is kept as written.
export function muteEnded(mutedUntil, now) {
  const end = typeof mutedUntil === 'string' ? parseUtcTime(mutedUntil) : null;
  return end !== null && end <= now;
}

export function dropEndedMutes(config, now) {
  const settings = config?.settings;
  if (settings && typeof settings === 'object' && muteEnded(settings.mutedUntil, now)) delete settings.mutedUntil;
  for (const target of Array.isArray(config?.targets) ? config.targets : []) {
    if (target && typeof target === 'object' && muteEnded(target.mutedUntil, now)) delete target.mutedUntil;
  }
  return config;
}

// The message beside a field: an error marks the field invalid and blocks Save; a warning only
// informs. The field names its message through aria-describedby (set in the markup).
export function showFieldMessage(field, message, { error = '', warning = '' } = {}) {
  const text = error || warning;
  if (message.textContent !== text) message.textContent = text;
  message.classList.toggle('error', Boolean(error));
  message.classList.toggle('warning', !error && Boolean(warning));
  if (error) field.setAttribute('aria-invalid', 'true');
  else field.removeAttribute('aria-invalid');
}

// What a control holds, as the unsaved-changes check compares it.
export const inputState = (input) => (input.type === 'radio' || input.type === 'checkbox' ? input.checked : input.value);

// A number field holding text the browser cannot read ("1e", "--") reports an empty value;
// its own flag says something is typed there all the same.
export const numberText = (field) => (field.validity?.badInput ? 'not a number' : field.value);

// The record the editor works on, made usable when there is none or its target list is not a list.
export function editedConfig() {
  if (!state.editedConfig || typeof state.editedConfig !== 'object') {
    state.editedConfig = { settings: {}, targets: [] };
  }
  if (!Array.isArray(state.editedConfig.targets)) state.editedConfig.targets = [];
  return state.editedConfig;
}
