// SPDX-License-Identifier: GPL-3.0-or-later
// The live log viewer: one coloured row per check line, grouped by batch, newest batch on top.
// Rows are only ever added or dropped with their whole group, never rebuilt, so the cost of a line
// does not grow with the number of rows on screen. A row is one element holding the line as one
// text node: with a hundred groups of a thousand rows, every further element per row would cost
// the web process about a hundred megabytes.

import { darkForm, lightForm } from './contrast.js';

// Each row is built from a check's result, sent by the shell right after the check's line: the
// result's status gives the row its tone and place, its seconds the colour of the seconds. The
// line is only shown, never read for a value: its labels and message may hold anything, "DOWN"
// and "0.5s" included.
const TONES = new Map([
  ['UP', 'up'],
  ['SLOW', 'slow'],
  ['DOWN', 'down'],
]);

// How a line with no result is shown (an older shell's replay, a line of another kind): by
// substring tests over the whole of it, since nothing else tells its status.
export function lineLook(line) {
  let tone = null;
  if (line.includes('UP') || line.includes('SLOW')) {
    tone = line.includes('SLOW') ? 'slow' : 'up';
  } else if (line.includes('DOWN')) {
    tone = 'down';
  }
  return { tone, first: line.includes('DOWN'), spans: null, secondsColour: null };
}

// Where the time, the seconds and the size token lie in the line the monitor wrote for a result,
// as [from, to] in characters: the line reads "time status seconds size server name message"
// ("10:00:01 UP 0.123s 15KB/s Srv001 site OK"), with the result's own status word and labels.
// The fields are found by their blanks, never read. Null when the line is not of that shape or is
// about another target: then it is not this result's line (a result sent for the board alone may
// come between a line and its own).
export function resultSpans(line, result) {
  const timeEnd = line.indexOf(' ');
  if (timeEnd < 0 || !line.startsWith(` ${result.status} `, timeEnd)) return null;
  const secondsFrom = timeEnd + result.status.length + 2;
  const secondsTo = line.indexOf(' ', secondsFrom);
  if (secondsTo < 0) return null;
  const sizeTo = line.indexOf(' ', secondsTo + 1);
  if (sizeTo < 0 || !line.startsWith(`${result.labelServer} ${result.labelName} `, sizeTo + 1)) return null;
  return { time: [0, timeEnd], seconds: [secondsFrom, secondsTo], size: [secondsTo + 1, sizeTo] };
}

// Only where every character is one column wide do the runs fall on the right characters.
const ONE_COLUMN = /^[ -~]*$/;

// How a line is shown with its result, or null when the result is not the line's (another
// target's, or one without a status word the viewer knows): the line then waits on. A DOWN row's
// seconds, and seconds below every band, take the row's colour.
export function resultLook(line, result, bands = []) {
  const tone = TONES.get(result?.status);
  if (!tone || typeof result.labelServer !== 'string' || typeof result.labelName !== 'string') return null;
  const spans = resultSpans(line, result);
  if (!spans) return null;
  const timed = tone !== 'down' && typeof result.seconds === 'number' && Number.isFinite(result.seconds);
  return {
    tone,
    first: tone === 'down',
    // A head of wide characters would put the runs beside their fields: the row keeps its colour.
    spans: ONE_COLUMN.test(line.slice(0, spans.size[1])) ? spans : null,
    secondsColour: timed ? bandColour(bands, result.seconds) : null,
  };
}

// Whole-property keywords and substitutions (var() and the like) pass for a colour, but inside the
// gradient that paints a row's text they would leave it without a gradient at all, and invisible.
const WHOLE_PROPERTY = /^\s*(?:inherit|initial|unset|revert|revert-layer)\s*$/i;
const COLOUR_FUNCTIONS = new Set([
  'rgb', 'rgba', 'hsl', 'hsla', 'hwb', 'lab', 'lch', 'oklab', 'oklch', 'color', 'color-mix',
]);

// The browser's own parser decides what a colour is; without one (unit tests) nothing passes.
function parsesAsColour(text) {
  if (typeof CSS === 'undefined' || typeof CSS.supports !== 'function') return false;
  if (WHOLE_PROPERTY.test(text)) return false;
  for (const [, name] of text.matchAll(/([\w-]*)\s*\(/g)) {
    if (!COLOUR_FUNCTIONS.has(name.toLowerCase())) return false;
  }
  return CSS.supports('color', text);
}

// The settings' timing list as bands the viewer, the board and the chart use: entries without a
// numeric `seconds` are dropped; a colour the browser does not parse becomes null. The colours are
// written into style properties, never into markup, so this check only keeps nonsense out.
export function timingBands(timing, isColour = parsesAsColour) {
  if (!Array.isArray(timing)) return [];
  const bands = [];
  for (const entry of timing) {
    if (!entry || typeof entry !== 'object') continue;
    if (typeof entry.seconds !== 'number' || !Number.isFinite(entry.seconds)) continue;
    const color = typeof entry.color === 'string' && isColour(entry.color) ? entry.color : null;
    const band = { seconds: entry.seconds, color };
    // The label names the band in the detail chart's key.
    if (typeof entry.label === 'string') band.label = entry.label;
    bands.push(band);
  }
  return bands;
}

// The colour of the band with the largest `seconds` not above the given seconds (the first of
// equals), or null below every band. A band whose colour was refused still claims its range, so
// a slow answer never borrows the colour of a faster band.
export function bandColour(bands, seconds) {
  let best = null;
  for (const band of bands) {
    if (band.seconds <= seconds && (best === null || band.seconds > best.seconds)) best = band;
  }
  return best ? best.color : null;
}

// Pieces of a line that keep a colour of their own; the rest of the row takes the row's colour.
// Each reads at 4.5:1 on every row of its scheme; the dark scheme's are lighter, to read on its
// dark rows (style.css).
export const LIGHT_RUNS = { time: '#646b78', size: '#4b5563' };
export const DARK_RUNS = { time: '#9ca3af', size: '#aeb6c2' };

// The pieces with a colour of their own as [colour, from, to], from resultSpans. secondsColour
// null leaves the seconds in the row's colour.
export function fieldRuns(spans, secondsColour, palette = LIGHT_RUNS) {
  const runs = [[palette.time, ...spans.time]];
  if (secondsColour) runs.push([secondsColour, ...spans.seconds]);
  runs.push([palette.size, ...spans.size]);
  return runs;
}

// The runs as a horizontal gradient with hard stops, one character being 1ch in the row's
// monospace font; between and after the runs, the row's own colour.
export function runsGradient(runs) {
  const stops = [];
  let at = 0;
  for (const [colour, from, to] of runs) {
    if (from > at) stops.push(`currentcolor ${at}ch ${from}ch`);
    stops.push(`${colour} ${from}ch ${to}ch`);
    at = to;
  }
  stops.push(`currentcolor ${at}ch`);
  return `linear-gradient(to right, ${stops.join(', ')})`;
}

// Coloured pieces are painted through the row's own text (style.css, .log-runs): each distinct
// gradient becomes a rule of its own, made the first time a row needs it and kept, so rows shown
// keep their look when the bands change and rows alike share one style. Lines from the monitor
// need a few dozen of them. Returns the classes for a row, or '' where the browser refuses the
// gradient (a colour it takes in a colour property but not in a gradient): that row is shown in
// its own colour rather than with invisible text.
// darkRuns: the same runs in the dark scheme's colours, painted while the window prefers it.
// In a narrow window, where rows wrap (style.css), the runs are one line high and a second layer
// paints the further lines in the row's colour; only there, since under the runs that layer
// tints the glyphs' edges.
const NARROW = '(max-width: 560px)';
const DARK = '(prefers-color-scheme: dark)';

export function createRunStyles() {
  const sheet = new CSSStyleSheet();
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  const classes = new Map();
  return (runs, darkRuns = runs) => {
    const image = runsGradient(runs);
    const darkImage = runsGradient(darkRuns);
    const key = `${image}|${darkImage}`;
    let name = classes.get(key);
    if (name === undefined) {
      name = `log-runs-${classes.size}`;
      const looks = [
        ['', `${image}, none`],
        [DARK, `${darkImage}, none`],
        [NARROW, `${image}, linear-gradient(currentcolor, currentcolor), none`],
        [`${NARROW} and ${DARK}`, `${darkImage}, linear-gradient(currentcolor, currentcolor), none`],
      ];
      let taken = true;
      for (const [media, value] of looks) {
        const text = media ? `@media ${media} { .log-row.${name} {} }` : `.log-row.${name} {}`;
        const inserted = sheet.cssRules[sheet.insertRule(text, sheet.cssRules.length)];
        const rule = media ? inserted.cssRules[0] : inserted;
        // A value goes in as a property value, never as rule text, so a colour cannot add rules.
        rule.style.setProperty('background-image', value);
        taken &&= Boolean(rule.style.getPropertyValue('background-image'));
      }
      name = taken ? `log-runs ${name}` : '';
      classes.set(key, name);
    }
    return name;
  };
}

// Builds the row for one line: one element whose text is exactly the line, put in as text, so
// markup in a label stays literal. look: resultLook() or lineLook(). runClasses: createRunStyles().
// look.recheck marks a quick re-check made to confirm a failure (style.css tags it).
export function buildRow(line, look, runClasses = () => '') {
  let className = look.tone ? `log-row log-${look.tone}` : 'log-row';
  if (look.recheck) className += ' log-recheck';
  if (look.spans) {
    const { spans, secondsColour } = look;
    const runs = runClasses(fieldRuns(spans, lightForm(secondsColour)), fieldRuns(spans, darkForm(secondsColour), DARK_RUNS));
    if (runs) className += ` ${runs}`;
  }
  const row = rowLike(className);
  row.textContent = line;
  return row;
}

// Rows cloned from one empty row per class list share that row's attribute storage, where rows
// given their class one by one would each hold a copy.
const emptyRows = new Map();
function rowLike(className) {
  let empty = emptyRows.get(className);
  if (!empty) {
    empty = document.createElement('div');
    empty.className = className;
    emptyRows.set(className, empty);
  }
  return empty.cloneNode(false);
}

// Most rows kept on screen, whatever the group cap: past it, the oldest groups go.
export const ROWS_MAX = 20000;

// A group's heading while its batch runs: how many of its checks are in, out of how many when the
// batch said (a group opened mid-batch, by a page that missed its start, does not know).
export function runningHeading(done, total) {
  return Number.isInteger(total) && total >= done ? `Checking ${done} of ${total}` : `Checking ${done}`;
}

const COUNTED = [
  ['down', 'DOWN'],
  ['slow', 'SLOW'],
  ['up', 'UP'],
];

// A finished group's heading: the time of its first line, as the monitor wrote it (so a replayed
// batch shows when it ran, not when the page opened), how many checks it made and how they went.
// tones: { down, slow, up } counts.
export function finishedHeading(time, checks, tones) {
  const parts = [];
  if (time) parts.push(time);
  parts.push(`${checks} ${checks === 1 ? 'check' : 'checks'}`);
  for (const [tone, word] of COUNTED) if (tones[tone] > 0) parts.push(`${tones[tone]} ${word}`);
  return parts.join(' · ');
}

// The "HH:MM:SS" a monitor line starts with, or ''.
function lineTime(line) {
  const match = /^(\d{1,2}:\d{2}(?::\d{2})?) /.exec(line);
  return match ? match[1] : '';
}

// Closed groups far from the part of the log on screen leave the browser's render tree: their rows
// stay in the document, undisplayed (style.css, .log-far), and the group keeps the size it had. A
// row laid out holds about three kilobytes in the web process beside well under one for the row
// itself, so with twenty thousand rows this is most of what the viewer holds. A viewport's height
// above and below stays laid out, so scrolling never meets a group still coming back.
const NEAR_MARGIN = '100% 0px';

// scroller: the element the log scrolls in. While a filter is on (body.filtering) every group is
// shown, filtered rows and all, and none is sent away, since its size would then be the filtered
// one. Returns watch(group) for a closed group and forget(group) for one leaving the document.
export function createFarGroups(scroller) {
  if (!scroller || typeof IntersectionObserver !== 'function' || typeof ResizeObserver !== 'function') {
    return { watch() {}, forget() {} };
  }
  // Groups last seen not near, but with no size to keep: the log area was hidden, or a filter was on.
  const unsized = new Set();
  const filtering = () => document.body.classList.contains('filtering');

  const near = new IntersectionObserver(
    (entries) => {
      for (const { target: group, isIntersecting, boundingClientRect: box } of entries) {
        unsized.delete(group);
        if (isIntersecting) {
          group.classList.remove('log-far');
        } else if (!group.classList.contains('log-far')) {
          if (box.height === 0 || filtering()) {
            unsized.add(group);
            continue;
          }
          group.style.setProperty('--far-width', `${box.width}px`);
          group.style.setProperty('--far-height', `${box.height}px`);
          group.classList.add('log-far');
        }
      }
    },
    { root: scroller, rootMargin: NEAR_MARGIN },
  );

  // An observer reports a group again only when it crosses the margin; a group left unsized is
  // looked at afresh once the log area has a size and no filter is on.
  function retry() {
    if (unsized.size === 0 || filtering() || scroller.clientHeight === 0) return;
    for (const group of unsized) {
      near.unobserve(group);
      near.observe(group);
    }
  }
  new ResizeObserver(retry).observe(scroller);
  new MutationObserver(retry).observe(document.body, { attributes: true, attributeFilter: ['class'] });

  return {
    watch: (group) => near.observe(group),
    forget(group) {
      near.unobserve(group);
      unsized.delete(group);
    },
  };
}

// How long a line waits for its result before it is shown without one. The shell sends a check's
// result right after its line, but may deliver the two apart, the result with the next bunch of
// events up to half a second later (the shell's delivery pace); a line waits well past that, so a
// result on its way still finds its line. Only the last line of a stream without results waits
// this long: the next line or the batch's end shows a line waiting at once.
export const RESULT_WAIT_MS = 3000;

// container: the log-container element; getCap and getBands read the viewer cap and the timing
// bands (either may change at any time; rows already shown keep their look).
//
// A row is built once its check's result is in (addResult), so a line waits for it, unshown. A
// line whose result does not come is shown as it is, by the rules for lines without one, when the
// next line comes, when the batch ends, or after RESULT_WAIT_MS: no line is lost. A result with no
// line waiting for it (the board's) adds nothing.
//
// Rows added within one task reach the document together, in one insertion per group when the
// task's script ends (a microtask): a frame that delivers many events lays out and paints once,
// and a lone check still shows in the next frame after its result. Nothing here reads layout.
export function createLogViewer(container, getCap, getBands = () => [], rowsMax = ROWS_MAX) {
  const runClasses = createRunStyles();
  const far = createFarGroups(container.closest('.log-area'));
  const shown = []; // the groups in log-container, oldest first
  let rowsShown = 0; // rows in them, those still waiting to be attached included
  let current = null; // the group receiving rows, possibly already dropped by the cap
  let started = false;
  const pending = new Set(); // groups with rows waiting to be attached
  let flushQueued = false;
  let waiting = null; // the latest line, { line, timer }, until its result comes

  function flush() {
    flushQueued = false;
    for (const group of pending) {
      if (group.first.firstChild) group.element.prepend(group.first);
      // A row for a closed group (a re-check) goes above its separator.
      const separator = group.separator?.parentNode === group.element ? group.separator : null;
      if (group.last.firstChild) group.element.insertBefore(group.last, separator);
    }
    pending.clear();
  }

  function later(group) {
    pending.add(group);
    if (!flushQueued) {
      flushQueued = true;
      queueMicrotask(flush);
    }
  }

  function dropOldest() {
    const group = shown.shift();
    group.element.remove();
    far.forget(group.element);
    group.dropped = true;
    pending.delete(group);
    rowsShown -= group.rows;
  }

  // A re-check is made after its batch, to confirm a failure: its row joins the latest batch's
  // rows, the group still filling if there is one, else the newest closed one.
  function place(line, look) {
    if (look.recheck && !current && shown.length > 0) {
      const latest = shown.at(-1);
      addRow(latest, line, look);
      return;
    }

    const opened = !current;
    if (!current) openGroup(null);

    addRow(current, line, look);
    // A re-check before any batch has a group of its own, closed at once: no batch fills it.
    if (look.recheck && opened) {
      current.element.classList.remove('log-running');
      delete current.element.dataset.heading;
      far.watch(current.element);
      current = null;
      return;
    }
    if (!look.recheck) countIn(current, line, look);
  }

  // total: the number of checks the batch will report, if known.
  function openGroup(total) {
    if (!started) {
      started = true;
      document.getElementById('init-msg')?.remove();
    }
    const element = document.createElement('div');
    element.className = 'log-batch log-running';
    container.prepend(element);
    // first: rows waiting to go on top of the group, the latest first; last: rows and the
    // separator waiting to go below.
    const first = document.createDocumentFragment();
    const last = document.createDocumentFragment();
    current = { element, rows: 0, dropped: false, first, last, total, checks: 0, time: '', tones: { down: 0, slow: 0, up: 0 } };
    shown.push(current);
    // The heading is the group's own generated content (style.css), never a child: the group's
    // children stay its rows and its separator.
    element.dataset.heading = runningHeading(0, total);
  }

  // One more of the batch's own checks (re-checks are not the batch's).
  function countIn(group, line, look) {
    group.checks += 1;
    if (group.checks === 1) group.time = lineTime(line);
    if (look.tone) group.tones[look.tone] += 1;
    if (!group.dropped) group.element.dataset.heading = runningHeading(group.checks, group.total);
  }

  function addRow(group, line, look) {
    // Rows for a group the cap has dropped go nowhere.
    if (!group.dropped) {
      const row = buildRow(line, look, runClasses);
      if (look.first) group.first.prepend(row);
      else group.last.append(row);
      group.rows += 1;
      rowsShown += 1;
      later(group);
    }

    // One group at most per line, so lowering the cap trims the viewer gradually.
    if (shown.length > 0 && shown.length > getCap()) dropOldest();
    // Past the row bound, whole groups go, oldest first, but never the one still filling.
    while (rowsShown > rowsMax && shown.length > 0 && shown[0] !== current && shown[0] !== group) dropOldest();
  }

  // Shows the line waiting, if any, without a result.
  function showWaiting() {
    if (!waiting) return;
    const { line, timer } = waiting;
    waiting = null;
    clearTimeout(timer);
    place(line, lineLook(line));
  }

  function addLine(line) {
    const text = typeof line === 'string' ? line : String(line ?? '');
    showWaiting();
    waiting = { line: text, timer: setTimeout(showWaiting, RESULT_WAIT_MS) };
  }

  // A result that is not the waiting line's leaves the line waiting for its own.
  function addResult(result) {
    if (!waiting || !result || typeof result !== 'object') return;
    const look = resultLook(waiting.line, result, getBands());
    if (!look) return;
    if (result.recheck === true) look.recheck = true;
    const { line, timer } = waiting;
    waiting = null;
    clearTimeout(timer);
    place(line, look);
  }

  // A batch starts: with the number of checks it will make, its group opens at once, counting
  // them in. A group still open is closed first: its batch was cut short.
  function startBatch(total) {
    if (current) closeBatch();
    if (Number.isInteger(total) && total > 0) openGroup(total);
  }

  function closeBatch() {
    showWaiting();
    if (!current) return;
    // Opened at its start, a batch that reported nothing leaves no group, as one never opened.
    if (current.rows === 0 && !current.dropped) {
      shown.splice(shown.indexOf(current), 1);
      current.element.remove();
      current = null;
      return;
    }
    if (!current.dropped) {
      const { element, checks, time, tones } = current;
      element.classList.remove('log-running');
      element.dataset.heading = finishedHeading(time, checks, tones);
      const separator = document.createElement('hr');
      separator.className = 'log-separator';
      current.separator = separator;
      current.last.append(separator);
      later(current);
      far.watch(current.element);
    }
    current = null;
  }

  // Forgets every row: the page's first replay of the latest batch stands for whatever reached
  // the page before it was ready, so nothing shows twice.
  function clear() {
    if (waiting) clearTimeout(waiting.timer);
    waiting = null;
    while (shown.length > 0) dropOldest();
    current = null;
  }

  return { addLine, addResult, startBatch, closeBatch, clear };
}
