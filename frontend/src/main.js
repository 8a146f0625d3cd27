// SPDX-License-Identifier: GPL-3.0-or-later
import './style.css';
import { createAbout } from './about.js';
import {
  EventsOn,
  GetLastView,
  MonitorWithBackup,
  OpenFolder,
  Quit,
  RememberView,
  RestoreConfigBackup,
  StartMonitor,
  notifyReady,
} from './bridge.js';
import { boardNotice, createTroubleBanner, troubleOf } from './configTrouble.js';
import { wholeSecondsLeft } from './countdown.js';
import { createBoard } from './board.js';
import { createDetail } from './detail.js';
import { createFilter } from './filter.js';
import { createLogViewer, timingBands } from './logViewer.js';
import { createMailList, showMailNotice } from './mail.js';
import { pageMarkup } from './markup.js';
import { showStatusToast } from './notices.js';
import { createSettingsEditor } from './settings.js';
import { installShortcuts } from './shortcuts.js';
import { createStatusBar } from './statusBar.js';
import { capOrDefault, intervalOrDefault, state } from './state.js';
import { createTopMenu } from './topMenu.js';
import { createSummaryLine, createViews } from './views.js';

document.getElementById('app').innerHTML = pageMarkup;

const statusBar = createStatusBar();
const viewer = createLogViewer(
  document.getElementById('log-container'),
  () => state.viewerCap,
  () => state.timingBands,
);
const $ = (id) => document.getElementById(id);
const board = createBoard(
  {
    rows: $('board-rows'),
    head: $('board-head'),
    historyLine: $('board-history'),
    offlineLine: $('board-offline'),
    error: $('board-error'),
    empty: $('board-empty'),
  },
  (target) => {
    views.showDetail();
    detail.open(target);
  },
  (tone) => summaryLine.press(tone),
);
const detail = createDetail($('detail-area'), () => views.backToBoard(), () => refreshBoard());
const views = createViews(
  {
    logArea: document.querySelector('.log-area'),
    boardArea: $('board-area'),
    detailArea: $('detail-area'),
    mailArea: $('mail-area'),
    logButton: $('view-log'),
    boardButton: $('view-board'),
    mailButton: $('view-mail'),
  },
  () => refreshBoard(),
  () => mailList.refresh(),
  () => detail.close(),
  (view) => viewShown(view),
);

// The program keeps the last of the log and the board shown, and the page opens on it again. Until
// its answer comes, `kept` is null and any change is told; a change made meanwhile wins over it.
let kept = null;
let viewMoved = false;
let menu = null;
function viewShown(view) {
  menu?.setView(view);
  viewMoved = true;
  if ((view !== 'log' && view !== 'board') || view === kept) return;
  kept = view;
  RememberView(view).catch((error) => console.error('RememberView failed:', error));
}
GetLastView()
  .then((view) => {
    if (viewMoved) return;
    kept = view === 'board' ? 'board' : 'log';
    if (kept === 'board') views.showBoard();
  })
  .catch((error) => console.error('GetLastView failed:', error));
const mailList = createMailList({ list: $('mail-list'), banner: $('mail-banner'), error: $('mail-error') });
// A count on the summary line shows the board with that status only, from whichever view.
const summaryLine = createSummaryLine($('summary-line'), (tone) => {
  board.filterStatus(tone);
  if (views.detailShown()) views.backToBoard();
  else if (!views.boardShown()) views.showBoard();
});
const editor = createSettingsEditor(statusBar, () => {
  if (views.boardShown()) refreshBoard();
});

// Each action answers with the backend's words; a failure shows them and changes nothing.
async function troubleAction(run, done) {
  try {
    const answer = await run();
    if (typeof answer === 'string' && answer.startsWith('Error: ')) showStatusToast(answer, 8000);
    else if (done) showStatusToast(done, 4000);
  } catch (error) {
    showStatusToast(`Error: ${error?.message ?? error}`, 8000);
  }
}
const troubleBanner = createTroubleBanner($('config-banner'), {
  monitorWithBackup: (name) => troubleAction(() => MonitorWithBackup(name)),
  restoreBackup: (name) => troubleAction(() => RestoreConfigBackup(name)),
  openFolder: () => troubleAction(() => OpenFolder('config')),
});
function showConfigTrouble(value) {
  const trouble = troubleOf(value);
  state.configTrouble = trouble;
  troubleBanner.show(trouble);
  $('board-empty').textContent = boardNotice(trouble) ?? 'No targets are configured.';
}

async function refreshBoard() {
  await board.refresh();
  if (views.detailShown()) detail.update(board.targetOf(detail.key()));
}

setInterval(statusBar.tick, 1000);
// The board's "since" durations are shown to the minute.
setInterval(() => {
  if (views.boardShown()) board.tick();
}, 15_000);

// The shell replays the latest batch to a page that has just opened, its batch events marked
// {"replayed":true}; live batch events carry nothing.
const replayed = (payload) => payload?.replayed === true;

EventsOn('settingsLoaded', (settings) => {
  state.pageInterval = intervalOrDefault(settings?.intervalSeconds);
  state.viewerCap = capOrDefault(settings?.logViewerChecksMax);
  state.timingBands = timingBands(settings?.timing);
  // Sent to a page that has just opened: the time the monitor's timer really has left. Without
  // it, a countdown already running keeps going and only a stopped one restarts from the interval.
  const secondsLeft = wholeSecondsLeft(settings?.secondsUntilNextCheck);
  if (secondsLeft !== null) statusBar.setCountdown(secondsLeft);
  else if (state.secondsLeft <= 0) statusBar.restartCountdown();
  // Told only when config.json failed to load at start: the program runs on the defaults.
  if (typeof settings?.configError === 'string' && settings.configError) {
    state.configTrouble = troubleOf(settings.configTrouble);
    editor.setConfigError(settings.configError);
    showConfigTrouble(settings.configTrouble);
  }
  editor.refreshLoopFields();
});

EventsOn('configTrouble', (trouble) => {
  if (!troubleOf(trouble)) editor.setConfigError(null);
  showConfigTrouble(trouble);
  if (views.boardShown()) refreshBoard();
});

EventsOn('configUpdated', (config) => {
  // The record's values (the password among them) stay out of the console.
  console.log('configUpdated event received:');
  state.editedConfig = config;
  state.pageInterval = intervalOrDefault(config?.settings?.intervalSeconds);
  state.viewerCap = capOrDefault(config?.settings?.logViewerChecksMax);
  state.timingBands = timingBands(config?.settings?.timing);
  editor.refreshAll();
  // The target list may have changed; a hidden board is read again when it is opened. An open
  // detail draws its chart again with the new timing bands.
  if (views.boardShown() || views.detailShown()) refreshBoard();
  detail.reload();
});

// A replayed batch leaves the countdown alone: settingsLoaded has just set it to the real time left.
// Events that slipped through before App heard the page was ready come again in its replay of
// the latest batch; the first replay replaces them.
let replayedOnce = false;
EventsOn('batchStart', (payload) => {
  if (replayed(payload) && !replayedOnce) {
    replayedOnce = true;
    viewer.clear();
  }
  viewer.startBatch(payload?.total);
  statusBar.setCheckEnabled(false);
  if (!replayed(payload)) statusBar.restartCountdown();
});

EventsOn('batchComplete', (payload) => {
  if (!replayed(payload)) statusBar.restartCountdown();
  statusBar.setCheckEnabled(true);
  viewer.closeBatch();
  // Uptimes and sparklines move with each batch; rows already follow the results live. An open
  // detail reads its history again, now that App has the batch to write.
  if (views.boardShown() || views.detailShown()) refreshBoard();
  detail.reload();
});

// A check comes as its line, then its result: the viewer shows the line as the result tells.
EventsOn('newLog', (line) => viewer.addLine(line));

EventsOn('checkResult', (result) => {
  viewer.addResult(result);
  board.checkResult(result);
  // An open detail follows its target even while another view is in front of it.
  if (result?.key === detail.key()) detail.checkResult(result, board.targetOf(result.key));
});

EventsOn('summary', (summary) => {
  summaryLine.show(summary);
  board.setOffline(summary?.offline === true);
});

// A click on a desktop notice about a target: the board, with that target's detail open once the
// board has been read afresh (the target may have been added since the page last read it).
async function openTarget(key) {
  if (typeof key !== 'string') return;
  if (views.detailShown()) views.backToBoard();
  else if (!views.boardShown()) views.showBoard();
  await board.refresh();
  const target = board.targetOf(key);
  if (!target) return;
  views.showDetail();
  detail.open(target);
}
EventsOn('showTarget', (key) => openTarget(key));

// The desktop takes no notices (told once per run): a notice now, and a line in the settings.
EventsOn('notificationsUnavailable', (text) => {
  const line = String(text ?? '');
  showStatusToast(line, 8000);
  editor.setNotificationsUnavailable(line);
});

// A history that stops being kept is told once, as a notice, and stays on the board while it lasts.
let historyNotice = null;
EventsOn('historyState', (history) => {
  board.setHistoryState(history);
  if (!history || history.state === 'ok') {
    historyNotice = null;
    return;
  }
  const text = String(history.text || history.state);
  // The same trouble with a new count ("N results were not stored") is not news.
  const kind = `${history.state} ${text.replace(/\d+/g, 'N')}`;
  if (kind !== historyNotice) showStatusToast(text, 6000);
  historyNotice = kind;
});

// Every mail attempt, told as it happens; the Mail view follows it and the outbox when shown (its
// reads coalesce, so a thousand changes at once cost it two).
EventsOn('mailOutcome', (outcome) => {
  showMailNotice(outcome);
  detail.mailOutcome(outcome);
  if (views.mailShown()) mailList.refresh();
});

EventsOn('outboxChanged', () => {
  if (views.mailShown()) mailList.refresh();
});

const about = createAbout();
document.getElementById('cfg-about').addEventListener('click', () => about.open());

menu = createTopMenu($('menu-btn'), $('top-menu'), {
  // As the view buttons do: Board from the detail leads back to the list.
  log: () => $('view-log').click(),
  board: () => $('view-board').click(),
  about: () => about.open(),
  quit: () => Quit().catch((error) => showStatusToast(`Error: ${error?.message ?? error}`, 8000)),
});

const filter = createFilter({
  bar: $('filter-bar'),
  input: $('filter-input'),
  closeButton: $('filter-close'),
  logContainer: $('log-container'),
  board,
});
installShortcuts({
  confirmShown: () => document.getElementById('custom-confirm-overlay') !== null,
  about,
  editor,
  filter,
  // As a click on Check Now: nothing while a batch runs.
  checkNow: () => $('check-btn').click(),
});

window.addEventListener('load', () => {
  statusBar.showVersion();
  try {
    StartMonitor().catch((error) => console.error('StartMonitor Promise Error:', error));
  } catch (error) {
    console.error('StartMonitor Error:', error);
  }
});

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', notifyReady, { once: true });
} else {
  notifyReady();
}
