// The live log viewer: one coloured row per check line, grouped by batch, newest batch on top.
// Rows are only ever added or dropped with their whole group, never rebuilt, so the cost of a line
// does not grow with the number of rows on screen.

// Splits a check line at single blanks into its four leading fields and the rest (server label,
// name label and message, which may hold blanks of their own). Returns null when the line has
// fewer than four fields; such a line is shown whole.
export function splitCheckLine(line) {
  const pieces = line.split(' ');
  if (pieces.length < 4) return null;
  const [time, status, seconds, size] = pieces;
  return {
    time,
    status,
    seconds,
    size,
    rest: pieces.length > 4 ? pieces.slice(4).join(' ') : null,
  };
}

const STATUS_WORDS = new Set(['UP', 'SLOW', 'DOWN']);
const TIME_FIELD = /^\d\d:\d\d:\d\d$/;
const SECONDS_FIELD = /^(\d+(?:\.\d+)?)s$/;
const SIZE_FIELD = /^\d+KB\/s$/;

// The fields of a line in the shape the monitor writes ("10:00:01 UP 0.123s 15KB/s ..."), with
// the seconds as a number; null for any other line. Only such a line can be trusted to carry its
// status in the second field, whatever its labels and message say.
export function readCheckLine(line) {
  const fields = splitCheckLine(line);
  if (!fields) return null;
  const seconds = SECONDS_FIELD.exec(fields.seconds);
  if (!seconds || !TIME_FIELD.test(fields.time) || !STATUS_WORDS.has(fields.status)) return null;
  if (!SIZE_FIELD.test(fields.size)) return null;
  return { ...fields, secondsValue: Number(seconds[1]) };
}

// How a line is shown: a check line by its status word; any other line by substring tests over
// the whole of it, since it has no status field to go by.
export function lineLook(line) {
  const check = readCheckLine(line);
  if (check) return { tone: check.status.toLowerCase(), first: check.status === 'DOWN' };
  let tone = null;
  if (line.includes('UP') || line.includes('SLOW')) {
    tone = line.includes('SLOW') ? 'slow' : 'up';
  } else if (line.includes('DOWN')) {
    tone = 'down';
  }
  return { tone, first: line.includes('DOWN') };
}

// The browser's own parser decides what a colour is; without one (unit tests) nothing passes.
function parsesAsColour(text) {
  return typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('color', text);
}

// The settings' timing list as bands the viewer can use: entries without a numeric `seconds` are
// dropped; a colour the browser does not parse becomes null. The colours are written into style
// properties, never into markup, so this check only keeps nonsense out.
export function timingBands(timing, isColour = parsesAsColour) {
  if (!Array.isArray(timing)) return [];
  const bands = [];
  for (const entry of timing) {
    if (!entry || typeof entry !== 'object') continue;
    if (typeof entry.seconds !== 'number' || !Number.isFinite(entry.seconds)) continue;
    const color = typeof entry.color === 'string' && isColour(entry.color) ? entry.color : null;
    bands.push({ seconds: entry.seconds, color });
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

function span(className, text) {
  const el = document.createElement('span');
  el.className = className;
  el.textContent = text;
  return el;
}

// Builds the row for one line. Every piece goes in as text, so markup in a label stays literal.
// The row's text is exactly the line. A check line's seconds take the colour of their timing band
// when the row is UP or SLOW, and the row's own colour otherwise.
export function buildRow(line, { tone } = lineLook(line), bands = []) {
  const row = document.createElement('div');
  row.className = tone ? `log-row log-${tone}` : 'log-row';
  const fields = splitCheckLine(line);
  if (!fields) {
    row.textContent = line;
    return row;
  }
  const seconds = span('log-seconds', fields.seconds);
  const check = readCheckLine(line);
  if (check) {
    row.classList.add('log-check');
    const colour = check.status === 'DOWN' ? null : bandColour(bands, check.secondsValue);
    if (colour) seconds.style.color = colour;
  }
  row.append(
    span('log-time', fields.time),
    ' ',
    span('log-status', fields.status),
    ' ',
    seconds,
    ' ',
    span('log-size', fields.size),
  );
  if (fields.rest !== null) row.append(` ${fields.rest}`);
  return row;
}

// container: the log-container element; getCap and getBands read the viewer cap and the timing
// bands (either may change at any time; rows already shown keep their look).
export function createLogViewer(container, getCap, getBands = () => []) {
  let current = null; // the group receiving rows, possibly already dropped by the cap

  function addLine(line) {
    const text = typeof line === 'string' ? line : String(line ?? '');
    const init = document.getElementById('init-msg');
    if (init) init.remove();

    if (!current) {
      current = document.createElement('div');
      current.className = 'log-batch';
      container.prepend(current);
    }

    const look = lineLook(text);
    const row = buildRow(text, look, getBands());
    if (look.first) current.prepend(row);
    else current.append(row);

    // One group at most per line, so lowering the cap trims the viewer gradually.
    if (container.childElementCount > getCap()) container.lastElementChild?.remove();
  }

  function closeBatch() {
    if (!current) return;
    const separator = document.createElement('hr');
    separator.className = 'log-separator';
    current.append(separator);
    current = null;
  }

  return { addLine, closeBatch };
}
