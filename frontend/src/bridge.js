// SPDX-License-Identifier: GPL-3.0-or-later
// The only page code that talks to the window shell. Everything else imports the operations and
// EventsOn from here, so page tests can replace this one module.
//
// Wire protocol (text messages through the web view's script message handler "tallowick"):
//   page → shell  {"kind":"call","id":7,"method":"GetConfig","args":[]}
//                 {"kind":"ready"}                      the document is ready (window reveal)
//   shell → page  window.__tallowick.settle(7, true, <result JSON value or null>)
//                 window.__tallowick.settle(7, false, "failure text")
//                 window.__tallowick.emit("newLog", <payload JSON value>)   (zero or one payload)

const pending = new Map();
const listeners = new Map();
let nextId = 1;

function handler() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  return handlers ? handlers.tallowick : undefined;
}

function post(message) {
  const target = handler();
  if (!target) throw new Error('window shell not available');
  target.postMessage(JSON.stringify(message));
}

function call(method, ...args) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      post({ kind: 'call', id, method, args });
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
}

const receiver = {
  settle(id, ok, value) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) entry.resolve(value === null ? undefined : value);
    else entry.reject(typeof value === 'string' ? value : String(value));
  },
  emit(name, ...payload) {
    const subscribers = listeners.get(name);
    if (!subscribers) return;
    for (const callback of [...subscribers]) {
      try {
        callback(...payload);
      } catch (error) {
        console.error(`${name} handler error:`, error);
      }
    }
  },
};

if (typeof window !== 'undefined') {
  Object.defineProperty(window, '__tallowick', { value: receiver, writable: false, configurable: false });
}

// Subscribes without limit; returns a function that cancels the subscription.
export function EventsOn(name, callback) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(callback);
  return () => listeners.get(name).delete(callback);
}

export const StartMonitor = () => call('StartMonitor');
export const TriggerCheck = () => call('TriggerCheck');
export const GetConfig = () => call('GetConfig');
export const SaveConfig = (value) => call('SaveConfig', value);
export const UpdateConfig = (config) => call('UpdateConfig', config);
export const ResetConfig = () => call('ResetConfig');
export const BackupConfig = () => call('BackupConfig');
export const GetAppInfo = () => call('GetAppInfo');
export const GetPaths = () => call('GetPaths');
export const GetStatusBoard = () => call('GetStatusBoard');
export const GetTargetHistory = (key, fromMs, toMs) => call('GetTargetHistory', key, fromMs, toMs);
export const GetHistoryInfo = () => call('GetHistoryInfo');
export const ClearHistory = () => call('ClearHistory');
export const ExportHistoryCsv = (key, fromMs, toMs) => call('ExportHistoryCsv', key, fromMs, toMs);
export const GetDefaultConfig = () => call('GetDefaultConfig');
export const GetConfigTrouble = () => call('GetConfigTrouble');
export const MonitorWithBackup = (name) => call('MonitorWithBackup', name);
export const RestoreConfigBackup = (name) => call('RestoreConfigBackup', name);
// Pauses (true) or resumes (false) the target of a board key; App saves the configuration.
export const SetPaused = (key, paused) => call('SetPaused', key, paused);
// Mutes the target of a board key until an RFC 3339 UTC time ("9999-12-31T23:59:59Z" for good),
// or unmutes it with ""; App saves the configuration.
export const SetMuted = (key, until) => call('SetMuted', key, until);
// settings: the editor's mail fields as a settings record; fails with the exact error text.
export const SendTestMail = (settings) => call('SendTestMail', settings);
// The outbox, newest first: { failingSince, entries }. Retry and Discard act on a waiting entry
// only and fail with a text for any other.
export const GetOutbox = (limit) => call('GetOutbox', limit);
export const TestChannel = (name) => call('TestChannel', name);
export const RetryOutbox = (id) => call('RetryOutbox', id);
export const DiscardOutbox = (id) => call('DiscardOutbox', id);
// kind: "config" | "log" | "history".
export const OpenFolder = (kind) => call('OpenFolder', kind);
// Start at login: { enabled, path } of the desktop's autostart entry. SetAutostart acts at once
// and answers with the state that holds afterwards.
export const GetAutostart = () => call('GetAutostart');
export const SetAutostart = (on) => call('SetAutostart', on);
// The view the page was last left on ("log" or "board"), kept by the program between runs, and
// the page's word that it changed.
export const GetLastView = () => call('GetLastView');
export const RememberView = (view) => call('RememberView', view);
// Ends the whole program, as Ctrl+Q does, even where closing the window only hides it.
export const Quit = () => call('Quit');
// Opens an address in the system browser (a facility of the shell, not of App).
export const BrowserOpenURL = (url) => call('BrowserOpenURL', url);

// Tells the shell the document is ready, so it can reveal the window.
export function notifyReady() {
  try {
    post({ kind: 'ready' });
  } catch (error) {
    console.error('ready notice failed:', error);
  }
}
