// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the window shell, injected before the page's scripts run. It speaks the same wire
// protocol as the real shell (text messages in through window.webkit.messageHandlers.tallowick,
// answers and events out through window.__tallowick), so the page's real bridge module is the one
// under test. It keeps a small configuration store so Save, Cancel and Reset behave as they would
// against the backend.
//
// This function is serialised into the page: it must not use anything from its module.
export function installFakeShell(options) {
  const calls = [];
  const held = [];
  const shell = {
    calls,
    ready: 0,
    config: options.config === undefined ? options.defaultConfig : options.config, // null: no file
    defaultConfig: options.defaultConfig,
    backups: [],
    // The check history App would answer from: the board, one target history (for any key; from
    // and to are those asked for unless it sets its own) and the store's own figures.
    board: options.board || { now: Date.now(), targets: [], history: { state: 'ok', text: '', dropped: 0 } },
    history: options.history || { bucketMs: 3600000, buckets: [], incidents: [], mails: [], firstAt: null },
    historyInfo: options.historyInfo || { path: '/home/u/.local/share/tallowick/history.db', sizeBytes: 12_345_678, state: 'ok', text: '', dropped: 0 },
    // The outbox GetOutbox answers from, its entries newest first.
    outbox: options.outbox || { failingSince: null, entries: [] },
    appInfo: options.appInfo || { version: 'v1.2.3' },
    // The view the program kept from the last run, as GetLastView answers it.
    lastView: options.lastView || 'log',
    paths: options.paths || {
      config: '/home/u/.config/Tallowick/config.json',
      log: '/home/u/Library/Logs/Tallowick/activity.log',
      history: '/home/u/.local/share/Tallowick/history.sqlite3',
    },
    // The desktop's autostart entry, as GetAutostart reports it.
    autostart: options.autostart || { enabled: false, path: '/home/u/.config/autostart/app.tallowick.Tallowick.desktop' },
    // method → { value } to complete with, { error } to fail with, or { hold: true } to keep the
    // call pending until the test releases it.
    responses: options.responses || {},
    emit(name, ...payload) {
      window.__tallowick.emit(name, ...payload);
    },
    // A check as the monitor reports it (checkOf): its line, then its result at once.
    check({ line, result }) {
      shell.emit('newLog', line);
      shell.emit('checkResult', result);
    },
    heldMethods() {
      return held.map((call) => call.method);
    },
    // Completes the oldest held call of a method: with the store's own answer when no outcome is
    // given.
    release(method, outcome) {
      const index = held.findIndex((call) => call.method === method);
      if (index < 0) throw new Error(`no held ${method} call`);
      const [call] = held.splice(index, 1);
      if (outcome) finish(call, outcome);
      else answerFromStore(call);
    },
  };

  function settle(id, ok, value) {
    window.__tallowick.settle(id, ok, value === undefined ? null : value);
  }

  function finish(call, outcome) {
    if ('error' in outcome) settle(call.id, false, outcome.error);
    else settle(call.id, true, outcome.value);
  }

  function answerFromStore(call) {
    switch (call.method) {
      case 'GetConfig':
        if (shell.config === null) shell.config = shell.defaultConfig;
        return settle(call.id, true, shell.config);
      case 'SaveConfig': {
        const value = call.args[0];
        shell.config = typeof value === 'string' ? value : JSON.stringify(value, null, 2);
        // The backend announces the applied record before the call completes.
        shell.emit('configUpdated', JSON.parse(shell.config));
        return settle(call.id, true, null);
      }
      case 'BackupConfig':
        if (shell.config === null) return settle(call.id, false, 'rename config.json: no such file or directory');
        shell.backups.push(shell.config);
        shell.config = null;
        return settle(call.id, true, null);
      case 'GetAppInfo':
        return settle(call.id, true, shell.appInfo);
      case 'GetPaths':
        return settle(call.id, true, shell.paths);
      case 'GetDefaultConfig':
        return settle(call.id, true, shell.defaultConfig);
      case 'GetOutbox':
        return settle(call.id, true, { ...shell.outbox, entries: shell.outbox.entries.slice(0, call.args[0]) });
      case 'RetryOutbox':
      case 'DiscardOutbox': {
        // As App: only a waiting entry can be tried now or discarded. A try is App's own business
        // after the call; a discarded entry is gone and announced.
        const [id] = call.args;
        const entry = shell.outbox.entries.find((e) => e.id === id);
        if (!entry || entry.state !== 'waiting') return settle(call.id, false, `mail ${id} is not waiting`);
        if (call.method === 'DiscardOutbox') {
          shell.outbox.entries = shell.outbox.entries.filter((e) => e !== entry);
          shell.emit('outboxChanged');
        }
        return settle(call.id, true, null);
      }
      case 'GetStatusBoard':
        return settle(call.id, true, shell.board);
      case 'GetTargetHistory': {
        const [, from, to] = call.args;
        return settle(call.id, true, { from, to, ...shell.history });
      }
      case 'SetPaused': {
        // As App does: the flag goes into the configuration (absent when not paused), which is
        // saved and announced, and the board answers with it from then on.
        const [key, paused] = call.args;
        return changeTarget(call, key, {
          row(row) {
            row.paused = paused;
            row.pausedAt = paused ? shell.board.now : null;
          },
          target(target) {
            if (paused) target.paused = true;
            else delete target.paused;
          },
        });
      }
      case 'SetMuted': {
        // The same for a mute: its time in the configuration (no key when unmuted), and the board
        // tells the silence from then on.
        const [key, until] = call.args;
        return changeTarget(call, key, {
          row(row) {
            const forGood = until === '9999-12-31T23:59:59Z';
            row.silence = until === '' ? null : { kind: 'muted', until: forGood ? null : Date.parse(until) };
          },
          target(target) {
            if (until) target.mutedUntil = until;
            else delete target.mutedUntil;
          },
        });
      }
      case 'GetLastView':
        return settle(call.id, true, shell.lastView);
      case 'RememberView':
        shell.lastView = call.args[0];
        return settle(call.id, true, null);
      case 'GetAutostart':
        return settle(call.id, true, shell.autostart);
      case 'SetAutostart':
        shell.autostart = { ...shell.autostart, enabled: call.args[0] === true };
        return settle(call.id, true, shell.autostart);
      case 'GetHistoryInfo':
        return settle(call.id, true, shell.historyInfo);
      case 'ClearHistory':
        shell.historyInfo = { ...shell.historyInfo, sizeBytes: 4096 };
        return settle(call.id, true, null);
      case 'ExportHistoryCsv': {
        const [key, from] = call.args;
        const name = JSON.parse(key)[1];
        const day = new Date(from).toISOString().slice(0, 10);
        return settle(call.id, true, { path: `/home/u/Downloads/tallowick-${name}-${day}.csv`, rows: 42 });
      }
      default:
        return settle(call.id, true, null);
    }
  }

  // A change to the board row of a key and to the configured targets with that key, saved and
  // announced as App saves and announces its configuration.
  function changeTarget(call, key, change) {
    const row = shell.board.targets.find((target) => target.key === key);
    if (!row) return settle(call.id, false, 'no such target');
    change.row(row);
    const config = JSON.parse(shell.config ?? shell.defaultConfig);
    for (const target of config.targets) {
      if (JSON.stringify([target.labelServer, target.labelName, target.url]) === key) change.target(target);
    }
    shell.config = JSON.stringify(config, null, 2);
    shell.emit('configUpdated', config);
    return settle(call.id, true, null);
  }

  function answer(call) {
    const response = shell.responses[call.method];
    if (response && response.hold) held.push(call);
    else if (response) finish(call, response);
    else answerFromStore(call);
  }

  window.webkit = {
    messageHandlers: {
      tallowick: {
        postMessage(text) {
          const message = JSON.parse(text);
          if (message.kind === 'ready') {
            shell.ready += 1;
            return;
          }
          calls.push({ method: message.method, args: message.args });
          // The real shell answers later, from its own thread; never inside postMessage.
          Promise.resolve().then(() => answer(message));
        },
      },
    },
  };
  window.__shell = shell;
}

// A check's line, written as the monitor writes it, and the result the monitor sends right after
// it; fields not given are those of a fast answer. Also in the page, as window.__checkOf, so tests
// that send thousands of checks in one evaluation make them there: like installFakeShell, it must
// not use anything from its module.
export function checkOf({
  time = '10:00:01',
  status = 'UP',
  seconds = 0.12,
  bodyBytes = 15 * 1024,
  labelServer = 'Srv001',
  labelName = 'site',
  url = `https://${labelName}.example`,
  message = 'OK',
  at = Date.parse('2026-01-05T10:00:01Z'),
} = {}) {
  const line = `${time} ${status} ${seconds.toFixed(3)}s ${Math.floor(bodyBytes / 1024)}KB/s ${labelServer} ${labelName} ${message}`;
  const key = JSON.stringify([labelServer, labelName, url]);
  return { line, result: { key, labelServer, labelName, url, status, seconds, at, message, bodyBytes } };
}
