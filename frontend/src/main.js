import './style.css';
import { BrowserOpenURL, EventsOn, StartMonitor, notifyReady } from './bridge.js';
import { createLogViewer } from './logViewer.js';
import { pageMarkup } from './markup.js';
import { createSettingsEditor } from './settings.js';
import { createStatusBar } from './statusBar.js';
import { capOrDefault, intervalOrDefault, state } from './state.js';

/* global __ABOUT_URL__ */
const ABOUT_URL = __ABOUT_URL__;

document.getElementById('app').innerHTML = pageMarkup;

const statusBar = createStatusBar();
const viewer = createLogViewer(document.getElementById('log-container'), () => state.viewerCap);
const editor = createSettingsEditor(statusBar);

setInterval(statusBar.tick, 1000);

EventsOn('settingsLoaded', (settings) => {
  state.pageInterval = intervalOrDefault(settings?.intervalSeconds);
  state.viewerCap = capOrDefault(settings?.logViewerChecksMax);
  // A countdown already running keeps going; only a stopped one restarts from the interval.
  if (state.secondsLeft <= 0) statusBar.restartCountdown();
  editor.refreshLoopFields();
});

EventsOn('configUpdated', (config) => {
  // The record's values (the password among them) stay out of the console.
  console.log('configUpdated event received:');
  state.editedConfig = config;
  state.pageInterval = intervalOrDefault(config?.settings?.intervalSeconds);
  state.viewerCap = capOrDefault(config?.settings?.logViewerChecksMax);
  editor.refreshAll();
});

EventsOn('batchStart', () => {
  statusBar.setCheckEnabled(false);
  statusBar.restartCountdown();
});

EventsOn('batchComplete', () => {
  statusBar.restartCountdown();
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
