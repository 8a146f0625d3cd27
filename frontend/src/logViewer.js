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

// How a line is shown, decided by substring tests over the whole line (labels and messages
// included, so a DOWN line whose label holds "UP" takes the UP colours yet still goes on top).
export function lineLook(line) {
  let tone = null;
  if (line.includes('UP') || line.includes('SLOW')) {
    tone = line.includes('SLOW') ? 'slow' : 'up';
  } else if (line.includes('DOWN')) {
    tone = 'down';
  }
  return { tone, first: line.includes('DOWN') };
}

function span(className, text) {
  const el = document.createElement('span');
  el.className = className;
  el.textContent = text;
  return el;
}

// Builds the row for one line. Every piece goes in as text, so markup in a label stays literal.
// The row's text is exactly the line.
export function buildRow(line, { tone } = lineLook(line)) {
  const row = document.createElement('div');
  row.className = tone ? `log-row log-${tone}` : 'log-row';
  const fields = splitCheckLine(line);
  if (!fields) {
    row.textContent = line;
    return row;
  }
  row.append(
    span('log-time', fields.time),
    ' ',
    span('log-status', fields.status),
    ' ',
    span('log-seconds', fields.seconds),
    ' ',
    span('log-size', fields.size),
  );
  if (fields.rest !== null) row.append(` ${fields.rest}`);
  return row;
}

// container: the log-container element; getCap: reads the viewer cap (it may change at any time).
export function createLogViewer(container, getCap) {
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
    const row = buildRow(text, look);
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
