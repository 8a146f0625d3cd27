// SPDX-License-Identifier: GPL-3.0-or-later
// The page's fixed markup, written into #app once at start. Nothing from outside the page is
// placed in it; rows, labels and notices are added later as text.
import { SHAPES } from './symbols.js';

export const pageMarkup = `
<div class="top-bar">
  <div id="countdown">Initializing...</div>
  <div class="top-actions">
    <div class="view-switch" role="group" aria-label="View">
      <button type="button" id="view-log" aria-pressed="true">Log</button>
      <button type="button" id="view-board" aria-pressed="false">Board</button>
      <button type="button" id="view-mail" aria-pressed="false">Alerts</button>
    </div>
    <button type="button" id="config-btn">Settings</button>
    <button type="button" id="check-btn">Check Now</button>
    <div class="top-menu">
      <button type="button" id="menu-btn" aria-haspopup="menu" aria-expanded="false" aria-controls="top-menu">Menu</button>
      <div id="top-menu" class="menu-list" role="menu" aria-label="Menu" hidden>
        <button type="button" role="menuitemradio" aria-checked="true" tabindex="-1" data-menu="log">Log</button>
        <button type="button" role="menuitemradio" aria-checked="false" tabindex="-1" data-menu="board">Board</button>
        <div class="menu-separator" role="separator"></div>
        <button type="button" role="menuitem" tabindex="-1" data-menu="about">About</button>
        <button type="button" role="menuitem" tabindex="-1" data-menu="quit" aria-keyshortcuts="Control+Q">Quit<span class="menu-key" aria-hidden="true">Ctrl+Q</span></button>
      </div>
    </div>
  </div>
</div>
<div id="config-banner" class="config-banner" role="alert" hidden></div>
<div id="filter-bar" class="filter-bar" hidden>
  <input type="search" id="filter-input" placeholder="Filter rows" aria-label="Filter the log and board rows" autocomplete="off" spellcheck="false">
  <button type="button" id="filter-close" aria-label="Close the filter"><svg class="sym" viewBox="0 0 16 16" width="1em" height="1em" aria-hidden="true" focusable="false"><path d="${SHAPES.close}"/></svg></button>
</div>
<div id="summary-line" role="status" hidden></div>
<div class="log-area">
  <div id="log-container"><div id="init-msg">Initializing monitor...</div></div>
</div>
<div id="board-area" class="view-area" hidden>
  <div id="board-offline" class="board-history" role="status" hidden></div>
  <div id="board-history" class="board-history" role="status" hidden></div>
  <div id="board-error" class="board-error" hidden></div>
  <div id="board-head" class="board-head"></div>
  <div id="board-rows"></div>
  <div id="board-empty" class="board-empty" hidden>No targets are configured.</div>
</div>
<div id="detail-area" class="view-area detail-area" hidden></div>
<div id="mail-area" class="view-area mail-area" hidden>
  <div id="mail-banner" class="board-history" role="status" hidden></div>
  <div id="mail-error" class="board-error" hidden></div>
  <div id="mail-list"></div>
</div>
<div id="mode-bar"><span id="version-label">v0.0.0</span></div>
<div id="config-modal">
  <div class="config-panel">
    <div class="config-header">
      <h2>Settings</h2>
      <div class="config-footer">
        <div class="config-footer-group">
          <button type="button" id="cfg-about">About</button>
          <button type="button" id="cfg-reset">Reset</button>
        </div>
        <div class="config-footer-group">
          <button type="button" id="cfg-cancel">Cancel</button>
          <button type="button" id="cfg-save">Save</button>
        </div>
      </div>
    </div>
    <div class="config-body">
      <div id="cfg-load-warning" class="load-warning" role="alert" hidden>config.json could not be loaded; saving replaces it (the broken file is kept beside it).</div>
      <h4>Targets</h4>
      <div id="cfg-targets-list"></div>
      <button type="button" id="cfg-add-target">+ Add Target</button>

      <h4>Checks</h4>
      <div class="config-card">
        <label for="cfg-interval">Interval (seconds)</label>
        <input type="number" id="cfg-interval" class="full" min="1" max="86400" step="1" aria-describedby="cfg-interval-msg">
        <div id="cfg-interval-msg" class="field-msg" aria-live="polite"></div>
        <div class="field-halves">
          <div>
            <label for="cfg-log-days">Keep Logs (days)</label>
            <input type="number" id="cfg-log-days" class="full" min="0" step="1" aria-describedby="cfg-log-days-msg">
            <div id="cfg-log-days-msg" class="field-msg" aria-live="polite"></div>
          </div>
          <div>
            <label for="cfg-log-max">Display Max Checks</label>
            <input type="number" id="cfg-log-max" class="full" min="1" max="1000" step="1" aria-describedby="cfg-log-max-msg">
            <div id="cfg-log-max-msg" class="field-msg" aria-live="polite"></div>
          </div>
        </div>
      </div>

      <h4>SMTP Settings</h4>
      <div class="config-card">
        <label>Host / Port</label>
        <div class="field-row">
          <input type="text" id="cfg-smtp-host" placeholder="SMTP Host">
          <input type="text" id="cfg-smtp-port" placeholder="Port" inputmode="numeric" aria-describedby="cfg-smtp-port-msg">
        </div>
        <div id="cfg-smtp-port-msg" class="field-msg" aria-live="polite"></div>
        <label>Credentials</label>
        <input type="text" id="cfg-smtp-user" class="full" placeholder="Username" autocomplete="off">
        <input type="password" id="cfg-smtp-pass" class="full" placeholder="Password" autocomplete="new-password">
        <label for="cfg-email-to">Recipients</label>
        <textarea id="cfg-email-to" class="full" placeholder="Recipients (comma separated)" aria-describedby="cfg-email-to-msg"></textarea>
        <div id="cfg-email-to-msg" class="field-msg" aria-live="polite"></div>
        <div class="security-row">
          <label><input type="radio" name="smtp-sec" id="cfg-smtp-none" value="none"> None</label>
          <label><input type="radio" name="smtp-sec" id="cfg-smtp-ssl" value="ssl"> SSL</label>
          <label><input type="radio" name="smtp-sec" id="cfg-smtp-tls" value="tls"> TLS</label>
        </div>
        <div class="test-mail-row">
          <button type="button" id="cfg-test-mail">Send test mail</button>
          <span id="cfg-test-mail-result" class="test-mail-result" role="status"></span>
        </div>
      </div>

      <div class="config-section" role="heading" aria-level="4">Channels</div>
      <div class="config-card channels-card">
        <div class="field-note">Alerts also go to these: an ntfy topic pushes them to a phone, a webhook to anything that takes a POST.</div>
        <div id="cfg-channels-list"></div>
        <button type="button" id="cfg-channel-add">Add channel</button>
      </div>

      <div class="config-section" role="heading" aria-level="4">Alerts</div>
      <div class="config-card alerts-card">
        <div class="field-halves">
          <div>
            <label for="cfg-alert-failures">Alert after N failures in a row</label>
            <input type="number" id="cfg-alert-failures" class="full" min="1" max="10" step="1" placeholder="1" aria-describedby="cfg-alert-failures-msg">
            <div id="cfg-alert-failures-msg" class="field-msg" aria-live="polite"></div>
          </div>
          <div>
            <label for="cfg-recheck-seconds">Re-check after (seconds)</label>
            <input type="number" id="cfg-recheck-seconds" class="full" min="0" max="600" step="1" placeholder="0" aria-describedby="cfg-recheck-seconds-msg">
            <div id="cfg-recheck-seconds-msg" class="field-msg" aria-live="polite"></div>
          </div>
        </div>
        <div class="field-halves">
          <div>
            <label for="cfg-alert-successes">Recovery after N successes</label>
            <input type="number" id="cfg-alert-successes" class="full" min="1" max="10" step="1" placeholder="1" aria-describedby="cfg-alert-successes-msg">
            <div id="cfg-alert-successes-msg" class="field-msg" aria-live="polite"></div>
          </div>
          <div>
            <label for="cfg-remind-minutes">Remind every (minutes)</label>
            <input type="number" id="cfg-remind-minutes" class="full" min="0" max="1440" step="1" placeholder="0" aria-describedby="cfg-remind-minutes-msg">
            <div id="cfg-remind-minutes-msg" class="field-msg" aria-live="polite"></div>
          </div>
        </div>
        <div class="field-note">Empty fields take the values shown in grey; 0 turns re-checks and reminders off.</div>
        <label class="alert-switch"><input type="checkbox" id="cfg-launch-mail"> Mail when monitoring starts</label>
        <label for="cfg-mute-until">Mute all alerts until</label>
        <div class="field-row">
          <input type="datetime-local" id="cfg-mute-until" aria-describedby="cfg-mute-until-msg">
          <button type="button" id="cfg-mute-clear" aria-label="Clear the mute">Clear</button>
        </div>
        <div id="cfg-mute-until-msg" class="field-msg" aria-live="polite"></div>
        <label class="alert-switch"><input type="checkbox" id="cfg-cert-warn" role="switch" aria-controls="cfg-cert-days-row"> Warn before certificates expire</label>
        <div id="cfg-cert-days-row" class="cert-days-row" hidden>
          <label for="cfg-cert-days">Days before expiry</label>
          <input type="text" id="cfg-cert-days" class="full" placeholder="21, 7, 1" aria-describedby="cfg-cert-days-msg cfg-cert-days-note">
          <div id="cfg-cert-days-msg" class="field-msg" aria-live="polite"></div>
          <div id="cfg-cert-days-note" class="field-note">Alerts go out for an https target as its certificate's days left fall to each of these: whole days, 1 to 365.</div>
        </div>
      </div>

      <div class="config-section" role="heading" aria-level="4">History</div>
      <div class="config-card history-card">
        <div class="history-row">
          <span>Stored checks: <span id="cfg-history-size">—</span></span>
          <button type="button" id="cfg-history-clear">Clear history</button>
        </div>
        <div id="cfg-history-state" class="history-state" hidden></div>
      </div>
    </div>
  </div>
</div>
<div id="about-dialog" class="about-overlay" hidden>
  <div class="about-box" role="dialog" aria-modal="true" aria-labelledby="about-title">
    <h2 id="about-title">Tallowick</h2>
    <div class="about-version">Version <span id="about-version">—</span></div>
    <p class="about-text">Watches web sites, times their answers and mails when one goes down.</p>
    <dl class="about-paths">
      <dt>Configuration</dt>
      <dd><code id="about-path-config">—</code> <button type="button" data-open-folder="config">Open folder</button></dd>
      <dt>Activity log</dt>
      <dd><code id="about-path-log">—</code> <button type="button" data-open-folder="log">Open folder</button></dd>
      <dt>History <span id="about-history-size"></span></dt>
      <dd><code id="about-path-history">—</code> <button type="button" data-open-folder="history">Open folder</button></dd>
    </dl>
    <h3 class="about-heading">Licence</h3>
    <p id="about-licence" class="about-text"></p>
    <div id="about-notice" class="about-notice"></div>
    <h3 class="about-heading">Credits</h3>
    <ul id="about-credits" class="about-credits"></ul>
    <div id="about-error" class="about-error" role="alert" hidden></div>
    <div class="about-buttons"><button type="button" id="about-close">Close</button></div>
  </div>
</div>
`;
