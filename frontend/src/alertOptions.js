// SPDX-License-Identifier: GPL-3.0-or-later
// The alert options as the page reads and writes them: maintenance windows in their compact form,
// mute times, and the notes the board shows for a target whose alert is held back. Pure functions,
// tested without a page. The grammar of the days and the times is App's (config/alert_options.h),
// with the same words for what is wrong.

const DAY_NAMES = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'];

export const DAYS_PROBLEM = 'days must be Mon…Sun, ranges like Mon-Fri, or commas';
export const START_PROBLEM = 'start must be HH:MM';
export const MINUTES_PROBLEM = 'minutes must be 1–1440';
export const MAINTENANCE_MINUTES_MAX = 1440;

function weekday(token) {
  const index = DAY_NAMES.indexOf(token.trim().toLowerCase());
  return index < 0 ? null : index;
}

// The days a window's days text names, indexed Monday = 0, or null: "Mon", "Mon-Fri", "Sat-Mon"
// (ranges wrap), and comma lists of these, in any letter case.
export function maintenanceDays(text) {
  const typed = String(text ?? '');
  if (typed.trim() === '') return null;
  const days = new Array(7).fill(false);
  for (const piece of typed.split(',')) {
    const ends = piece.split('-');
    if (ends.length > 2) return null;
    const first = weekday(ends[0]);
    const last = ends.length === 2 ? weekday(ends[1]) : first;
    if (first === null || last === null) return null;
    for (let day = first; ; day = (day + 1) % 7) {
      days[day] = true;
      if (day === last) break;
    }
  }
  return days;
}

const START = /^([01]\d|2[0-3]):[0-5]\d$/;

// What is wrong with a window { days, start, minutes }, the first problem found, or null.
export function maintenanceProblem(window) {
  if (maintenanceDays(window?.days) === null) return DAYS_PROBLEM;
  if (typeof window.start !== 'string' || !START.test(window.start)) return START_PROBLEM;
  const { minutes } = window;
  if (!Number.isInteger(minutes) || minutes < 1 || minutes > MAINTENANCE_MINUTES_MAX) return MINUTES_PROBLEM;
  return null;
}

export const MAINTENANCE_EXAMPLE = 'Mon-Fri 02:00 60; Sat 03:00 30';

// The windows typed as "days start minutes", separated by semicolons ("Mon-Fri 02:00 60; Sat 03:00
// 30"): { value } with the list, undefined for an empty text (no windows, the member absent), or
// { error } naming the first window that does not read.
export function parseMaintenance(text) {
  const entries = String(text ?? '')
    .split(';')
    .map((entry) => entry.trim())
    .filter((entry) => entry !== '');
  if (entries.length === 0) return { value: undefined };
  const windows = [];
  for (const entry of entries) {
    const parts = entry.split(/\s+/);
    if (parts.length !== 3) return { error: `"${entry}": write days, start and minutes, as in ${MAINTENANCE_EXAMPLE}.` };
    const [days, start, minutesText] = parts;
    const minutes = /^\d+$/.test(minutesText) ? Number(minutesText) : Number.NaN;
    const window = { days, start, minutes };
    const problem = maintenanceProblem(window);
    if (problem) return { error: `"${entry}": ${problem}.` };
    windows.push(window);
  }
  return { value: windows };
}

// The windows of a target as the field shows them; the reverse of parseMaintenance for windows
// that read, and the parts as they are for those that do not (so the field says what is wrong).
export function maintenanceText(windows) {
  if (!Array.isArray(windows)) return '';
  return windows
    .map((w) => [w?.days, w?.start, w?.minutes].map((part) => String(part ?? '').trim()).filter((p) => p !== '').join(' '))
    .join('; ');
}

// ---- mute times ----

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$/;
const DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

// Milliseconds since 1970 for RFC 3339 text ("2026-12-18T07:00:00Z", "...+01:00"), or null for
// anything else, by App's rules.
export function parseUtcTime(text) {
  const match = RFC3339.exec(String(text ?? ''));
  if (!match) return null;
  const [, y, mo, d, h, mi, s, fraction, zone, oh, om] = match;
  const [year, month, day, hour, minute, second] = [y, mo, d, h, mi, s].map(Number);
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  const monthDays = month === 2 && leap ? 29 : DAYS_IN_MONTH[month - 1];
  if (month < 1 || month > 12 || day < 1 || day > monthDays) return null;
  if (hour > 23 || minute > 59 || second > 60) return null;
  let offset = 0;
  if (oh !== undefined) {
    if (Number(oh) > 23 || Number(om) > 59) return null;
    offset = (zone[0] === '-' ? -1 : 1) * (Number(oh) * 60 + Number(om));
  }
  const millis = fraction ? Math.floor(Number(`0${fraction}`) * 1000 + 1e-9) : 0;
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, millis);
  return date.getTime() - offset * 60_000;
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

// "YYYY-MM-DDTHH:MM:SSZ", the milliseconds dropped: the form App stores a mute in.
export function formatUtcTime(ms) {
  const d = new Date(Math.floor(ms / 1000) * 1000);
  return `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}Z`;
}

// A mute "until I unmute" is stored as the last second a time can name.
export const MUTED_FOR_GOOD = '9999-12-31T23:59:59Z';
const FOR_GOOD_MS = Date.UTC(9999, 11, 31, 23, 59, 59);

// The local date and time of a datetime-local field ("2026-12-18T08:00") for a time, to the minute.
export function localFieldValue(ms) {
  const d = new Date(ms);
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// The time a datetime-local field's text names in the local time zone, or null.
export function timeOfLocalField(text) {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?$/.exec(String(text ?? ''));
  if (!match) return null;
  const [year, month, day, hour, minute, second = 0] = match.slice(1).map((part) => Number(part ?? 0));
  const date = new Date(year, month - 1, day, hour, minute, second);
  return Number.isNaN(date.getTime()) ? null : date.getTime();
}

const HOUR = 3_600_000;

// The mute menu's choices at a time, each with the text SetMuted stores: three spans, tomorrow
// 08:00 local time, and for good; "Unmute" too while the target is muted.
export function muteChoices(now, muted = false) {
  const tomorrow = new Date(now);
  tomorrow.setDate(tomorrow.getDate() + 1);
  tomorrow.setHours(8, 0, 0, 0);
  const choices = [
    { label: 'Mute for 1 h', until: formatUtcTime(now + HOUR) },
    { label: 'Mute for 4 h', until: formatUtcTime(now + 4 * HOUR) },
    { label: 'Mute for 8 h', until: formatUtcTime(now + 8 * HOUR) },
    { label: 'Mute until tomorrow 08:00', until: formatUtcTime(tomorrow.getTime()) },
    { label: 'Mute until I unmute', until: MUTED_FOR_GOOD },
  ];
  if (muted) choices.push({ label: 'Unmute', until: '' });
  return choices;
}

// ---- what the board says about a held-back alert ----

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const isTime = (value) => typeof value === 'number' && Number.isFinite(value);

// A moment in local time as short as a note wants: "07:00" today, "19 Dec 07:00" another day this
// year, "19 Dec 2027 07:00" in another year.
export function shortLocalTime(ms, now) {
  const at = new Date(ms);
  const today = new Date(now);
  const time = `${pad(at.getHours())}:${pad(at.getMinutes())}`;
  const sameDay =
    at.getFullYear() === today.getFullYear() && at.getMonth() === today.getMonth() && at.getDate() === today.getDate();
  if (sameDay) return time;
  const day = `${at.getDate()} ${MONTHS[at.getMonth()]}`;
  return at.getFullYear() === today.getFullYear() ? `${day} ${time}` : `${day} ${at.getFullYear()} ${time}`;
}

const SILENCE_WORDS = { muted: 'muted', maintenance: 'maintenance' };

// The note of a target whose alerts are held back: { kind: "muted" | "maintenance", until: ms or
// null } → "muted until 07:00", "maintenance until 19 Dec 03:00", "muted until I unmute". Empty
// for no silence or one the page does not know.
export function silenceText(silence, now) {
  const word = SILENCE_WORDS[silence?.kind];
  if (!word) return '';
  const until = silence.until;
  if (!isTime(until) || until >= FOR_GOOD_MS) {
    return word === 'muted' ? 'muted until I unmute' : 'maintenance';
  }
  return `${word} until ${shortLocalTime(until, now)}`;
}

// The note of a DOWN target whose alert waits for more failures in a row: "confirming 2 of 3".
export function confirmingText(confirming) {
  const count = confirming?.count;
  const of = confirming?.of;
  if (!Number.isInteger(count) || !Number.isInteger(of) || count < 1 || of < count) return '';
  return `confirming ${count} of ${of}`;
}

// The notes of a board entry, in the order shown: the confirmation, then the silence.
export function alertNotes(target, now) {
  return [confirmingText(target?.confirming), silenceText(target?.silence, now)].filter((text) => text !== '');
}

export const isMuted = (target) => target?.silence?.kind === 'muted';
