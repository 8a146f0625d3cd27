// SPDX-License-Identifier: GPL-3.0-or-later
// The detail of one target: what decides its status, its certificate, its response-time chart
// over the last hour, 6 hours, 24 hours, 7 days or 30 days, its incidents, the mails sent about
// it, and the CSV export. While it is open it follows the target's results and mails as they
// arrive (liveHistory.js). A failed history call is shown as text in the panel; nothing here throws
// into the page.

import { alertNotes, isMuted, silenceText } from './alertOptions.js';
import { ExportHistoryCsv, GetConfig, GetTargetHistory } from './bridge.js';
import { certBand, certDaysLeftText, knownCert, utcText } from './certificate.js';
import { createChart } from './chart.js';
import { dateTimeText } from './chartData.js';
import { withLive } from './liveHistory.js';
import { bellIcon, muteTarget, openMuteMenu } from './muteMenu.js';
import { showStatusToast } from './notices.js';
import { HISTORY_RULE, durationText, historyStartText, markWord, statusTone } from './summary.js';
import { errorText, intervalOrDefault, state } from './state.js';
import { statusMark } from './symbols.js';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const PERIOD_MS = { hour: HOUR, hours6: 6 * HOUR, day: 24 * HOUR, week: 7 * 24 * HOUR, month: 30 * 24 * HOUR };
const darkScheme = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;

export const detailMarkup = `
<div class="detail-head">
  <button type="button" id="detail-back">Back</button>
  <span id="detail-mark" class="board-mark"></span>
  <div class="detail-title">
    <div><span id="detail-name"></span> <span id="detail-server"></span></div>
    <div id="detail-url"></div>
    <div id="detail-note" class="board-note"></div>
    <div id="detail-conditions" class="detail-conditions" hidden></div>
  </div>
  <button type="button" id="detail-mute" class="detail-mute" aria-haspopup="menu" aria-expanded="false"><span class="detail-mute-word">Mute</span></button>
</div>
<div class="detail-tools">
  <div class="period-switch" role="group" aria-label="Period">
    <button type="button" data-period="hour" aria-pressed="false">1 h</button>
    <button type="button" data-period="hours6" aria-pressed="false">6 h</button>
    <button type="button" data-period="day" aria-pressed="true">24 h</button>
    <button type="button" data-period="week" aria-pressed="false">7 d</button>
    <button type="button" data-period="month" aria-pressed="false">30 d</button>
  </div>
  <button type="button" id="detail-export">Export CSV</button>
</div>
<section id="detail-cert" class="detail-cert" aria-labelledby="detail-cert-title" hidden>
  <h4 id="detail-cert-title">Certificate</h4>
  <dl>
    <dt>Subject</dt><dd id="detail-cert-subject"></dd>
    <dt>Issuer</dt><dd id="detail-cert-issuer"></dd>
    <dt>Expires</dt><dd id="detail-cert-expires"></dd>
    <dt>Days left</dt><dd id="detail-cert-days"></dd>
    <dt>Read at</dt><dd id="detail-cert-read"></dd>
  </dl>
</section>
<div id="detail-error" class="detail-error" hidden></div>
<div id="detail-chart" class="detail-chart"></div>
<div id="detail-empty" class="detail-note" hidden>No checks in this period.</div>
<div id="detail-key" class="detail-key"></div>
<p id="detail-start" class="detail-note" hidden></p>
<p class="detail-rule">${HISTORY_RULE}</p>
<h4>Incidents</h4>
<div id="detail-incidents"></div>
<h4>Mails</h4>
<div id="detail-mails"></div>
`;

// A table of text cells; an empty list shows the given line instead.
function table(rows, headings, none) {
  if (rows.length === 0) {
    const line = document.createElement('div');
    line.className = 'detail-none';
    line.textContent = none;
    return line;
  }
  const element = document.createElement('table');
  element.className = 'detail-table';
  const head = element.createTHead().insertRow();
  for (const heading of headings) {
    const cell = document.createElement('th');
    cell.textContent = heading;
    head.append(cell);
  }
  const body = element.createTBody();
  for (const cells of rows) {
    const row = body.insertRow();
    for (const cell of cells) {
      const td = row.insertCell();
      if (typeof cell === 'object') {
        td.textContent = cell.text;
        if (cell.className) td.className = cell.className;
        if (cell.title) td.title = cell.title;
      } else {
        td.textContent = cell;
      }
    }
  }
  return element;
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The short line of what else decides a target's status; "" when it has neither.
export function conditionsText(configured) {
  const parts = [];
  const accept = configured?.acceptStatus;
  const unexpected = configured?.unexpectedText;
  if (typeof accept === 'string' && accept !== '') parts.push(`working statuses ${accept}`);
  if (typeof unexpected === 'string' && unexpected !== '') parts.push(`DOWN when the page contains "${unexpected}"`);
  return parts.length ? `Conditions: ${parts.join('; ')}` : '';
}

// The configured target a board entry stands for: the same server, name and address.
function configuredTarget(config, entry) {
  const targets = Array.isArray(config?.targets) ? config.targets : [];
  return (
    targets.find(
      (t) => t && t.labelServer === entry.labelServer && t.labelName === entry.labelName && t.url === entry.url,
    ) ?? null
  );
}

// panel: the element the detail is built in; onBack returns to the board; onMuted is called once
// App has taken a mute or an unmute, so the board (and with it this header) is read again.
export function createDetail(panel, onBack, onMuted = () => {}) {
  panel.innerHTML = detailMarkup;
  const $ = (id) => panel.querySelector(`#${id}`);
  const periodButtons = [...panel.querySelectorAll('[data-period]')];
  const markWordElement = statusMark($('detail-mark'));
  let target = null;
  let period = 'day';
  let chart = null;
  let chartBands = null; // the timing bands the chart was drawn with
  let asked = 0; // the latest history call; older answers are dropped
  let range = null; // the period asked for, as the export sends it
  let stored = null; // the latest answer, before the live events are laid over it
  let live = { results: [], mails: [] }; // what the events told since the detail opened
  // The configuration as read here (a promise of it), until the page holds one of its own.
  let readConfig = null;

  function dropChart() {
    chart?.destroy();
    chart = null;
    $('detail-chart').replaceChildren();
  }

  function showHeader() {
    $('detail-mark').className = `board-mark tone-${statusTone(target.status, target.paused)}`;
    markWordElement.textContent = markWord(target.status, target.paused);
    $('detail-name').textContent = String(target.labelName ?? '');
    $('detail-server').textContent = String(target.labelServer ?? '');
    $('detail-url').textContent = String(target.url ?? '');
    $('detail-note').textContent = alertNotes(target, Date.now()).join(' · ');
    const muted = isMuted(target);
    const mute = $('detail-mute');
    mute.classList.toggle('muted', muted);
    mute.querySelector('.detail-mute-word').textContent = muted ? 'Muted' : 'Mute';
    mute.title = muted ? `Alerts ${silenceText(target.silence, Date.now())}` : "Mute this target's alerts";
    showCert();
  }

  function showCert() {
    const cert = knownCert(target.cert);
    $('detail-cert').hidden = !cert;
    if (!cert) return;
    $('detail-cert-subject').textContent = String(cert.subject ?? '');
    $('detail-cert-issuer').textContent = String(cert.issuer ?? '');
    $('detail-cert-expires').textContent = utcText(cert.notAfter);
    const days = $('detail-cert-days');
    days.textContent = certDaysLeftText(cert.daysLeft);
    days.className = `cert-${certBand(cert.daysLeft)}`;
    $('detail-cert-read').textContent = num(cert.readAt) === null ? '—' : dateTimeText(cert.readAt);
  }

  // The board does not carry a target's conditions; the configuration does.
  async function showConditions() {
    const key = target.key;
    let config = state.editedConfig;
    if (!config) {
      // Asked once: after a failure the detail goes without the line rather than asking again at
      // every result.
      readConfig ??= GetConfig()
        .then((text) => JSON.parse(text))
        .catch((failure) => {
          console.error('Detail Config Error:', failure);
          return {};
        });
      config = state.editedConfig ?? (await readConfig);
    }
    if (target?.key !== key) return;
    const text = conditionsText(configuredTarget(config, target));
    $('detail-conditions').textContent = text;
    $('detail-conditions').hidden = text === '';
  }

  // The bands' colours as the chart draws them; bands above the chart's scale follow one note
  // that says so.
  function showBandKey() {
    const key = $('detail-key');
    key.replaceChildren();
    const drawn = chart?.palette.bands ?? [];
    const item = (band) => {
      const element = document.createElement('span');
      element.className = 'band-key';
      const swatch = document.createElement('span');
      swatch.className = 'band-swatch';
      swatch.style.backgroundColor = drawn.find((d) => d.seconds === band.seconds)?.color ?? band.color;
      element.append(swatch, `${band.label ? `${band.label} ` : ''}≥ ${band.seconds} s`);
      return element;
    };
    const bands = state.timingBands.filter((band) => band.color);
    const isAbove = (band) => chart !== null && band.seconds > chart.top;
    key.append(...bands.filter((band) => !isAbove(band)).map(item));
    const above = bands.filter(isAbove);
    if (above.length === 0) return;
    const note = document.createElement('span');
    note.className = 'band-key-note';
    note.textContent = 'Above the chart:';
    key.append(note, ...above.map(item));
  }

  function showTables(history) {
    // The period ends at App's own now, which its answer gives.
    const from = (num(stored.to) ?? range.to) - PERIOD_MS[period];
    const start = historyStartText(history.firstAt ?? null, from, dateTimeText);
    $('detail-start').textContent = start;
    $('detail-start').hidden = start === '';

    // An ongoing incident lasts until App's own now.
    const now = num(history.to) ?? range.to;
    $('detail-incidents').replaceChildren(
      table(
        history.incidents.map((incident) => {
          const end = num(incident.end);
          return [
            dateTimeText(incident.start),
            end === null ? { text: 'ongoing', className: 'ongoing' } : dateTimeText(end),
            durationText((end ?? now) - incident.start),
            String(incident.message ?? ''),
          ];
        }),
        ['Start', 'End', 'Duration', 'Message'],
        'No incidents in this period.',
      ),
    );

    $('detail-mails').replaceChildren(
      table(
        history.mails.map((mail) => [
          dateTimeText(mail.at),
          { text: String(mail.subject ?? ''), title: String(mail.recipients ?? '') },
          mail.sent === true
            ? { text: 'sent', className: 'mail-sent' }
            : { text: `not sent: ${String(mail.error ?? '')}`, className: 'mail-failed' },
        ]),
        ['Time', 'Subject', 'Result'],
        'No mails about this target in this period.',
      ),
    );
  }

  // The latest answer with the live events laid over it; the chart is made anew only when there is
  // none, or its scheme or the timing bands changed; otherwise it takes the new columns.
  function render({ fresh = false } = {}) {
    if (!stored) return;
    const shown = withLive(stored, live);
    $('detail-empty').hidden = shown.buckets.length > 0;
    if (fresh || !chart || chartBands !== state.timingBands) {
      dropChart();
      chartBands = state.timingBands;
      chart = createChart($('detail-chart'), shown, state.timingBands, { intervalMs: intervalOrDefault(state.pageInterval) * 1000 });
    } else {
      chart.update(shown);
    }
    showBandKey();
    showTables(shown);
  }

  async function load({ fresh = true } = {}) {
    const id = ++asked;
    const to = Date.now();
    const from = to - PERIOD_MS[period];
    range = { from, to };
    // A history younger than the period is asked for from its start, so an hour's checks fill
    // the chart in buckets fit for an hour rather than for 30 days.
    const firstAt = num(target.firstAt);
    const askFrom = firstAt !== null && firstAt > from ? Math.floor(firstAt / MINUTE) * MINUTE : from;
    try {
      const history = await GetTargetHistory(target.key, askFrom, to);
      if (id !== asked) return;
      $('detail-error').hidden = true;
      stored = { ...(history ?? {}), from: num(history?.from) ?? askFrom, to: num(history?.to) ?? to };
      render({ fresh });
    } catch (failure) {
      if (id !== asked) return;
      stored = null;
      dropChart();
      $('detail-empty').hidden = true;
      $('detail-start').hidden = true;
      $('detail-incidents').replaceChildren();
      $('detail-mails').replaceChildren();
      $('detail-error').textContent = `The history could not be read: ${errorText(failure)}`;
      $('detail-error').hidden = false;
    }
  }

  function setPeriod(next) {
    period = next;
    for (const button of periodButtons) button.setAttribute('aria-pressed', String(button.dataset.period === next));
    return load();
  }

  async function exportCsv() {
    if (!target || !range) return;
    try {
      const result = await ExportHistoryCsv(target.key, range.from, range.to);
      const rows = num(result?.rows) ?? 0;
      showStatusToast(`Exported ${rows} ${rows === 1 ? 'row' : 'rows'} to ${String(result?.path ?? '')}`, 8000);
    } catch (failure) {
      showStatusToast(`Export failed: ${errorText(failure)}`, 8000);
    }
  }

  // Left by Back or by the Board button: nothing more is asked or drawn for the target.
  function close() {
    asked += 1;
    target = null;
    stored = null;
    live = { results: [], mails: [] };
    dropChart();
  }

  for (const button of periodButtons) button.addEventListener('click', () => setPeriod(button.dataset.period));
  $('detail-back').addEventListener('click', () => {
    close();
    onBack();
  });
  $('detail-export').addEventListener('click', exportCsv);
  $('detail-mute').prepend(bellIcon());
  $('detail-mute').addEventListener('click', () => {
    if (!target) return;
    const key = target.key;
    openMuteMenu($('detail-mute'), {
      muted: isMuted(target),
      onChoose: async (until) => {
        if (await muteTarget(key, until)) onMuted();
      },
    });
  });
  // The canvas keeps the colours it was drawn with: a change of scheme draws it again.
  darkScheme?.addEventListener('change', () => {
    if (chart) render({ fresh: true });
  });

  // Opens on a target (a board entry); the period stays what the user last chose.
  function open(next) {
    target = next;
    stored = null;
    live = { results: [], mails: [] };
    showHeader();
    showConditions();
    return setPeriod(period);
  }

  // The board's newer figures for the target shown.
  function update(next) {
    if (target && next && next.key === target.key) {
      target = next;
      showHeader();
      showConditions();
    }
  }

  // A result of the target shown, as it arrives: the header from the board's entry (which has
  // taken the result), the chart and the incidents from the result itself.
  function checkResult(result, entry) {
    if (!target || result?.key !== target.key) return;
    update(entry);
    if (num(result.at) === null) return;
    live.results.push({ at: result.at, status: result.status, seconds: result.seconds, message: result.message });
    render();
  }

  // A mail about the target shown, sent or not, as App tells it.
  function mailOutcome(outcome) {
    if (!target || outcome?.key !== target.key || num(outcome.at) === null) return;
    live.mails.push(outcome);
    render();
  }

  // Reads the history again (after a batch, when App has written it); the period moves with the
  // clock, the chart stays and takes the new columns.
  function reload() {
    if (!target || !stored) return undefined;
    return load({ fresh: false });
  }

  return { open, update, checkResult, mailOutcome, reload, close, key: () => target?.key ?? null };
}
