import './style.css';
import { BrowserOpenURL, EventsOn, StartMonitor, notifyReady } from './bridge.js';
import { wholeSecondsLeft } from './countdown.js';
import { createLogViewer, timingBands } from './logViewer.js';
import { pageMarkup } from './markup.js';
import { createSettingsEditor } from './settings.js';
import { createStatusBar } from './statusBar.js';
import { capOrDefault, intervalOrDefault, state } from './state.js';

/* global __ABOUT_URL__ */
const ABOUT_URL = __ABOUT_URL__;

document.getElementById('app').innerHTML = pageMarkup;

const statusBar = createStatusBar();
const viewer = createLogViewer(
  document.getElementById('log-container'),
  () => state.viewerCap,
  () => state.timingBands,
);
const editor = createSettingsEditor(statusBar);

setInterval(statusBar.tick, 1000);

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
  editor.refreshLoopFields();
});

EventsOn('configUpdated', (config) => {
  // The record's values (the password among them) stay out of the console.
  console.log('configUpdated event received:');
  state.editedConfig = config;
  state.pageInterval = intervalOrDefault(config?.settings?.intervalSeconds);
  state.viewerCap = capOrDefault(config?.settings?.logViewerChecksMax);
  state.timingBands = timingBands(config?.settings?.timing);
  editor.refreshAll();
});

// A replayed batch leaves the countdown alone: settingsLoaded has just set it to the real time left.
EventsOn('batchStart', (payload) => {
  statusBar.setCheckEnabled(false);
  if (!replayed(payload)) statusBar.restartCountdown();
});

EventsOn('batchComplete', (payload) => {
  if (!replayed(payload)) statusBar.restartCountdown();
  statusBar.setCheckEnabled(true);
  viewer.closeBatch();
});

EventsOn('newLog', (line) => viewer.addLine(line));

document.getElementById('cfg-about').addEventListener('click', () => {
  BrowserOpenURL(ABOUT_URL).catch((error) => console.error('BrowserOpenURL error:', error));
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
