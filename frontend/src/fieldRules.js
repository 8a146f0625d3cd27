// SPDX-License-Identifier: GPL-3.0-or-later
// What the settings editor accepts in each field, as pure functions of the text shown: each
// answers { value } with the value Save writes, or { error } with the text shown beside the field.
// Save writes only values that came out of these rules, so what is saved is what is shown.

import { formatUtcTime, parseMaintenance, timeOfLocalField } from './alertOptions.js';

// Whole numbers only: "2.5", "1e3", "12abc" and "" are refused rather than read up to the first
// odd character, since a value read that way is not the one on screen.
const WHOLE = /^\s*\+?(\d+)\s*$/;

const grouped = (n) => String(n).replace(/\B(?=(\d{3})+$)/g, ',');

function wholeInRange(text, min, max, what, range = `${grouped(min)} to ${grouped(max)}`) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return { error: `Enter ${what}: ${range}.` };
  const match = WHOLE.exec(trimmed);
  if (!match) return { error: `Enter a whole number of ${what}: ${range}.` };
  const value = Number(match[1]);
  if (value < min || value > max) return { error: `Out of range: ${what} must be ${range}.` };
  return { value };
}

export const INTERVAL_MAX = 86_400;
export const VIEWER_BATCHES_MAX = 1_000;

export const checkInterval = (text) => wholeInRange(text, 1, INTERVAL_MAX, 'seconds');

export const checkViewerBatches = (text) => wholeInRange(text, 1, VIEWER_BATCHES_MAX, 'checks');

// A switch more than a limit: 0 turns the activity log off at the next start.
export function checkKeepDays(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return { error: 'Enter a whole number of days (0 turns the activity log off).' };
  const match = WHOLE.exec(trimmed);
  if (!match || !Number.isSafeInteger(Number(match[1]))) {
    return { error: 'Enter a whole number of days (0 turns the activity log off).' };
  }
  return { value: Number(match[1]) };
}

// An address the monitor can fetch: http or https, with a host. Saved exactly as typed.
export function checkTargetUrl(text) {
  const typed = String(text ?? '');
  if (typed.trim() === '') return { error: 'Enter the address to check, starting with http:// or https://.' };
  if (typed !== typed.trim()) return { error: 'Remove the blanks around the address.' };
  if (!/^https?:\/\//i.test(typed)) return { error: 'The address must start with http:// or https://.' };
  let url;
  try {
    url = new URL(typed);
  } catch {
    return { error: 'This is not a valid web address.' };
  }
  if (!url.hostname) return { error: 'The address has no host.' };
  return { value: typed };
}

// The port stays text in the file. Empty is fine while there is no SMTP host to reach.
export function checkPort(text, host) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') {
    return String(host ?? '').trim() === '' ? { value: '' } : { error: 'Enter the SMTP port: 1 to 65,535.' };
  }
  if (!/^\d+$/.test(trimmed)) return { error: 'Enter a whole number: 1 to 65,535.' };
  const port = Number(trimmed);
  if (port < 1 || port > 65_535) return { error: 'Out of range: the port must be 1 to 65,535.' };
  return { value: trimmed };
}

// Mail servers listen for implicit TLS on 465 and for STARTTLS on 587; the other pairings are
// allowed (a server may be set up otherwise) but are worth a word. security: none | ssl | tls.
export function securityWarning(portText, security) {
  const port = String(portText ?? '').trim();
  if (port === '465' && security !== 'ssl') return 'Port 465 usually expects SSL.';
  if (port === '587' && security === 'ssl') return 'Port 587 usually expects TLS (STARTTLS), not SSL.';
  return '';
}

// One address: something before a single @ and a domain of non-empty dot-separated labels, no
// blanks, no characters that would split a header.
const MAIL_ADDRESS = /^[^\s@<>(),;:"[\]\\]+@[^\s@<>(),;:"[\]\\.]+(\.[^\s@<>(),;:"[\]\\.]+)*$/;

export function isMailAddress(text) {
  return MAIL_ADDRESS.test(text);
}

// Comma separated; empty pieces (",,", a trailing comma) are dropped, since they show nothing.
export function checkRecipients(text) {
  const pieces = String(text ?? '')
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
  const wrong = pieces.filter((piece) => !isMailAddress(piece));
  if (wrong.length === 1) return { error: `Not a mail address: ${wrong[0]}` };
  if (wrong.length > 1) return { error: `Not mail addresses: ${wrong.join(', ')}` };
  return { value: pieces };
}

// ---- alert options: an empty field leaves the option out of the file (its default applies) ----

// A whole number within [min, max], or undefined for an empty field.
function optionalWhole(text, min, max, what, range) {
  if (String(text ?? '').trim() === '') return { value: undefined };
  return wholeInRange(text, min, max, what, range);
}

export const checkAlertAfterFailures = (text) => optionalWhole(text, 1, 10, 'failures');

export const checkAlertAfterSuccesses = (text) => optionalWhole(text, 1, 10, 'successes');

export const checkRemindMinutes = (text) => optionalWhole(text, 0, 1_440, 'minutes', '0 (no reminders) to 1,440');

// 0 turns re-checks off; one sooner than 5 s would only meet the same trouble again.
export function checkRecheckSeconds(text) {
  const range = '0 (no re-check) or 5 to 600';
  const result = optionalWhole(text, 0, 600, 'seconds', range);
  if (result.value > 0 && result.value < 5) return { error: `Out of range: seconds must be ${range}.` };
  return result;
}

// A target's maintenance windows, "Mon-Fri 02:00 60; Sat 03:00 30"; empty: none.
export const checkMaintenance = (text) => parseMaintenance(text);

// "Mute all alerts until": a local date and time still to come, saved in UTC; empty: no mute.
export function checkMuteUntil(text, now) {
  if (String(text ?? '').trim() === '') return { value: undefined };
  const at = timeOfLocalField(text);
  if (at === null) return { error: 'Enter a date and time, or clear the field.' };
  if (at <= now) return { error: 'That time has passed: pick a later one, or clear the field.' };
  return { value: formatUtcTime(at) };
}

// ---- what a check counts as working, and certificate warnings ----

// The monitor trims only spaces and tabs around the items; so does the editor, so both name the
// same item in their reasons.
const trimBlanks = (text) => text.replace(/^[ \t]+|[ \t]+$/g, '');

function statusCode(text) {
  if (!/^[0-9]{3}$/.test(text)) return { error: `"${text}" is not a three-digit status code` };
  const code = Number(text);
  if (code < 100 || code > 599) return { error: `${text} is not a status code from 100 to 599` };
  return { value: code };
}

// The statuses a target accepts, "200-299, 301": codes 100-599 or ranges, comma separated. The
// reasons are the monitor's own, word for word, so the editor refuses what the monitor would.
// Saved as typed; an empty field leaves the key out (the usual rules apply).
export function checkAcceptStatus(text) {
  const typed = String(text ?? '');
  if (typed === '') return { value: undefined };
  if (trimBlanks(typed) === '') return { error: 'it lists no status code' };
  for (const piece of typed.split(',')) {
    const item = trimBlanks(piece);
    if (item === '') return { error: 'an item between commas is empty' };
    const dash = item.indexOf('-');
    const first = statusCode(trimBlanks(dash < 0 ? item : item.slice(0, dash)));
    if (first.error) return first;
    if (dash >= 0) {
      const last = statusCode(trimBlanks(item.slice(dash + 1)));
      if (last.error) return last;
      if (last.value < first.value) return { error: `the range ${item} ends before it begins` };
    }
  }
  return { value: typed };
}

export const CERT_WARN_DEFAULT = [21, 7, 1];

// The days before a certificate expires at which to warn, "21, 7, 1": whole days 1 to 365, each
// once. Asked for only while the warnings are on, so an empty field is a mistake, not "off".
export function checkCertWarnDays(text) {
  const typed = String(text ?? '');
  if (typed.trim() === '') return { error: 'Enter the days to warn at, e.g. 21, 7, 1.' };
  const days = [];
  for (const piece of typed.split(',')) {
    const item = piece.trim();
    if (item === '') return { error: 'An item between commas is empty.' };
    if (!/^\+?\d+$/.test(item)) return { error: `"${item}" is not a whole number of days: 1 to 365.` };
    const day = Number(item);
    if (day < 1 || day > 365) return { error: `Out of range: ${item} days; days must be 1 to 365.` };
    if (days.includes(day)) return { error: `${day} is listed twice.` };
    days.push(day);
  }
  return { value: days };
}
