// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the live log viewer at its designed size: 100 batch groups of 200 rows on screen, in
// Debian's headless Chromium, against the built page and a fake shell (the one the browser tests
// use, so every line goes through the real bridge module). Prints tables; RESULTS.md keeps the
// latest ones.
//
//   node bench/page/run.js [samples] [viewer|board]   (after npm ci in frontend/; builds the page
//                                                      first; both parts unless one is named)
//
// Memory: what 20,000 rows hold, per row, after a forced garbage collection: DOM nodes, the JS
// heap, the heap that holds the DOM, style and layout objects (Oilpan), and the PSS of the renderer
// processes (/proc, so Linux only). The rows arrive one batch group per animation frame, so each
// group is laid out once at the top of the viewer, as in the program.
//
// Every check is sent as the shell sends it: its line (newLog), then its result (checkResult).
//
// Time: each check is added in an animation frame of its own, as checks arrive when the shell
// sends each as it ends; the burst rows add 200 checks in one evaluation, as the shell sends the
// events queued within one frame. Figures per frame:
//   - sync: the events handled, the rows built and placed, and the style and layout needed to place
//     them, forced at once (after the page's own microtasks, so rows it attaches at the end of the
//     task are counted);
//   - frame: all main-thread work of that frame (script, style, layout, pre-paint, paint), from
//     Chromium's own task accounting, minus the cost of an idle frame;
//   - ms between frames: how often the page can show a new frame meanwhile (16.7 is every vsync).
// The reference rows run the same page with the groups' content-visibility switched off, in the
// same go, to show what that containment buys.
//
// Every measurement goes through the page's events only, so this script also measures an older
// page: copy it into an older checkout (a git worktree) and run it there.
//
// The board part: the status board with 1,000 targets, drawn from a GetStatusBoard answer (rows
// built, and the same targets again, rows updated in place), a batch's 1,000 checkResult events in
// one evaluation and one event per frame; and the target detail's 30-day chart of 1,000 buckets.
// Figures per operation: sync, from the click or the events to the page's answer handled and its
// layout forced; frame, all main-thread work until two frames later, minus two idle frames.
import { readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { DEFAULT_CONFIG, buildPage, startSuite } from '../../frontend/tests/e2e/harness.js';
import { boardOf, historyOf } from '../../frontend/tests/e2e/historyFixtures.js';

const SAMPLES = Number(process.argv[2]) || 120;
const PART = process.argv.find((arg) => arg === 'viewer' || arg === 'board') ?? 'all';
const TARGETS = 1000;
const BUCKETS = 1000;
const GROUPS = 100;
const ROWS = 200;
const BURST = 200;

const quantiles = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted.at(-1) };
};
const f = (v, digits = 2) => v.toFixed(digits);

// Runs in the page: sends a check as the shell does, its line and then its result. Written out
// here rather than taken from the test fixtures, so an older page's harness runs it too.
function emitCheck(time, status, seconds, kilobytes, labelServer, labelName, message) {
  const emit = window.__shell.emit;
  const url = `https://${labelName}`;
  emit('newLog', `${time} ${status} ${seconds.toFixed(3)}s ${kilobytes}KB/s ${labelServer} ${labelName} ${message}`);
  emit('checkResult', {
    key: JSON.stringify([labelServer, labelName, url]),
    labelServer,
    labelName,
    url,
    status,
    seconds,
    at: Date.now(),
    message,
    bodyBytes: kilobytes * 1024,
  });
}

// Puts emitCheck in a page, for the functions that run there.
const addEmitCheck = (page) => page.evaluate(`window.__emitCheck = ${emitCheck};`);

// Runs in the page: 100 groups of 200 rows, one DOWN and a few SLOW rows a batch; with
// `framePerGroup`, each group in an animation frame of its own.
function fillViewer({ groups, rows, framePerGroup }) {
  const emit = window.__shell.emit;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const group = (g) => {
    emit('batchStart');
    for (let r = 0; r < rows; r++) {
      const status = r === 7 ? 'DOWN' : r % 25 === 3 ? 'SLOW' : 'UP';
      const seconds = (r % 3) + r / 1000;
      const message = status === 'UP' ? 'OK' : 'check failed';
      const time = `10:${String(g % 60).padStart(2, '0')}:00`;
      window.__emitCheck(time, status, seconds, 15 + (r % 90), `Srv${r}`, `host${r}.example.org`, message);
    }
    if (g < groups - 1) emit('batchComplete');
  };
  return (async () => {
    for (let g = 0; g < groups; g++) {
      group(g);
      if (framePerGroup) await frame();
    }
    document.querySelector('.log-area').scrollTop = 0;
    await frame();
    await frame();
  })();
}

// The PSS of every renderer process, in bytes.
async function rendererPss(browserCdp) {
  const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
  let kb = 0;
  for (const proc of processInfo.filter((p) => p.type === 'renderer')) {
    try {
      kb += Number(/\nPss:\s+(\d+)/.exec(readFileSync(`/proc/${proc.id}/smaps_rollup`, 'utf8'))[1]);
    } catch {
      // the process has ended
    }
  }
  return kb * 1024;
}

async function memoryPerRow(suite) {
  const browserCdp = await suite.browser.newBrowserCDPSession();
  const t = await suite.open({ viewport: { width: 600, height: 800 } });
  try {
    const { page } = t;
    await addEmitCheck(page);
    const cdp = await page.context().newCDPSession(page);
    await t.emit('batchComplete');
    await t.emit('settingsLoaded', { ...JSON.parse(DEFAULT_CONFIG).settings, logViewerChecksMax: GROUPS });
    const usage = async () => {
      for (let n = 0; n < 3; n++) await cdp.send('HeapProfiler.collectGarbage');
      const heap = await cdp.send('Runtime.getHeapUsage');
      const { nodes } = await cdp.send('Memory.getDOMCounters');
      return { nodes, js: heap.usedSize, dom: heap.embedderHeapUsedSize ?? 0, pss: await rendererPss(browserCdp) };
    };
    const before = await usage();
    await page.evaluate(fillViewer, { groups: GROUPS, rows: ROWS, framePerGroup: true });
    const after = await usage();
    const rows = await page.evaluate(() => document.querySelectorAll('.log-row').length);
    const per = (key) => (after[key] - before[key]) / rows;
    return { rows, nodes: per('nodes'), js: per('js'), dom: per('dom'), pss: per('pss') };
  } finally {
    await t.close();
    await browserCdp.detach();
  }
}

// Opens the page and returns the measuring operations for it.
async function viewerPage(suite, extraCss) {
  const t = await suite.open({ viewport: { width: 600, height: 800 } });
  const { page } = t;
  await addEmitCheck(page);
  if (extraCss) await page.addStyleTag({ content: extraCss });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskMs = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  };

  // 99 closed groups and the current one, each of 200 rows.
  const fill = async () => {
    await t.emit('batchComplete');
    await t.emit('settingsLoaded', { intervalSeconds: 60, logViewerChecksMax: GROUPS });
    await page.evaluate(fillViewer, { groups: GROUPS, rows: ROWS, framePerGroup: false });
  };

  // Runs `frames` animation frames; in each, adds `perFrame` lines of the given kind (or none).
  async function runFrames(kind, frames, perFrame = 1) {
    const before = await taskMs();
    const result = await page.evaluate(
      ({ kind, frames, perFrame }) =>
        new Promise((resolve) => {
          const emit = window.__shell.emit;
          const sync = [];
          const started = performance.now();
          let n = 0;
          const step = () => {
            if (n === frames) {
              resolve({ sync, wallPerFrame: (performance.now() - started) / frames });
              return;
            }
            n += 1;
            if (kind !== 'idle') {
              const t0 = performance.now();
              if (kind === 'new-group') {
                emit('batchComplete');
                emit('batchStart');
              }
              const status = kind === 'down' ? 'DOWN' : 'UP';
              for (let k = 0; k < perFrame; k++) {
                window.__emitCheck('11:00:01', status, 0.123, 15, `Srv${n}`, `host${n}.example.org`, `sample ${n}.${k}`);
              }
              // Queued after whatever the page queued while handling the events.
              queueMicrotask(() => {
                const group = document.querySelector('.log-batch');
                (kind === 'down' ? group.firstElementChild : group.lastElementChild).getBoundingClientRect();
                sync.push(performance.now() - t0);
              });
            }
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
      { kind, frames, perFrame },
    );
    result.taskPerFrame = ((await taskMs()) - before) / frames;
    return result;
  }

  async function measure(label, kind, samples, perFrame = 1) {
    await fill();
    const idle = await runFrames('idle', 60);
    await runFrames(kind, 5, perFrame); // warm-up
    const run = await runFrames(kind, samples, perFrame);
    return { label, samples, sync: quantiles(run.sync), frame: run.taskPerFrame - idle.taskPerFrame, wall: run.wallPerFrame };
  }

  return { t, page, fill, measure };
}

// The board and the detail chart at their designed size, on a page of their own.
async function boardFigures(suite, samples) {
  const now = Date.now();
  const t = await suite.open({
    viewport: { width: 600, height: 800 },
    shell: { board: boardOf(TARGETS, now), history: historyOf({ from: now - 30 * 86_400_000, to: now, count: BUCKETS }) },
  });
  const { page } = t;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskMs = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  };
  await t.emit('settingsLoaded', JSON.parse(DEFAULT_CONFIG).settings);

  // Runs `body` in the page (it returns its sync time), then waits two frames; frame: the task
  // time of it all, less two idle frames.
  const twoFrames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const idleBefore = await taskMs();
  for (let n = 0; n < 20; n++) await page.evaluate(`(${twoFrames})()`);
  const idle = ((await taskMs()) - idleBefore) / 20;
  async function measure(label, body, arg, count = samples) {
    const sync = [];
    const frame = [];
    for (let n = 0; n < count; n++) {
      const before = await taskMs();
      sync.push(await page.evaluate(`(async (arg) => { const ms = await (${body})(arg); await (${twoFrames})(); return ms; })(${JSON.stringify(arg ?? n)})`));
      frame.push((await taskMs()) - before - idle);
    }
    return { label, samples: count, sync: quantiles(sync), frame: quantiles(frame) };
  }

  // In the page: opens the board and returns the time until its answer is shown and laid out.
  // suffix: new keys for every target, so the rows are built anew; null keeps the targets.
  const openBoard = async (suffix) => {
    const shell = window.__shell;
    if (suffix !== null) {
      shell.board = { ...shell.board, targets: shell.board.targets.map((target) => ({ ...target, key: `${target.key}${suffix}` })) };
    }
    document.getElementById('view-log').click();
    const t0 = performance.now();
    document.getElementById('view-board').click();
    // The fake shell answers within microtasks, and the page shows the answer within more: a
    // message-channel task runs once they are all done.
    await new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    });
    document.querySelector('#board-rows .board-row:last-child').getBoundingClientRect();
    return performance.now() - t0;
  };

  const results = [];
  await page.evaluate(openBoard, 'warm-up');
  results.push(await measure(`board, ${TARGETS} targets: first drawing (rows built)`, `${openBoard}`, undefined, Math.min(samples, 20)));
  // Same targets: the answer only rewrites the rows' texts.
  results.push(await measure(`board, ${TARGETS} targets: opened again (rows updated in place)`, `() => (${openBoard})(null)`, 0, Math.min(samples, 20)));

  const livePass = (n) => {
    const shell = window.__shell;
    const t0 = performance.now();
    const status = n % 2 ? 'DOWN' : 'UP';
    for (const target of shell.board.targets) {
      shell.emit('checkResult', { key: target.key, status, seconds: 0.1 + (n % 10) / 10, at: Date.now(), message: 'OK' });
    }
    document.querySelector('#board-rows .board-row').getBoundingClientRect();
    return performance.now() - t0;
  };
  // The rows show the keys of the last answer, which the events use.
  const keysShown = await page.evaluate(() => window.__shell.board.targets.length);
  results.push(await measure(`board: ${keysShown} checkResult events in one evaluation`, `${livePass}`, undefined, Math.min(samples, 40)));
  const oneResult = (n) => {
    const shell = window.__shell;
    const target = shell.board.targets[(n * 37) % shell.board.targets.length];
    const t0 = performance.now();
    shell.emit('checkResult', { key: target.key, status: n % 2 ? 'SLOW' : 'UP', seconds: 2.5, at: Date.now(), message: 'OK' });
    document.querySelector('#board-rows .board-row').getBoundingClientRect();
    return performance.now() - t0;
  };
  results.push(await measure('board: one checkResult event', `${oneResult}`, undefined, samples));

  // The detail: each sample asks for the 30 days again and draws the chart anew.
  await page.click('#board-rows .board-row');
  await page.locator('#detail-chart canvas').waitFor();
  const drawMonth = async () => {
    const chart = document.getElementById('detail-chart');
    const old = chart.querySelector('canvas');
    const t0 = performance.now();
    document.querySelector('[data-period="month"]').click();
    while (chart.querySelector('canvas') === old || !chart.querySelector('canvas')) await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0)); // uPlot draws in a task of its own
    chart.querySelector('canvas').getBoundingClientRect();
    return performance.now() - t0;
  };
  results.push(await measure(`detail: 30-day chart of ${BUCKETS} buckets drawn`, `${drawMonth}`, undefined, Math.min(samples, 30)));
  const buckets = await page.evaluate(() => window.__shell.history.buckets.length);
  await t.close();
  return { results, buckets, idle };
}

function printBoard({ results, buckets, idle }) {
  console.log('');
  console.log(`| board and detail (${TARGETS} targets; ${buckets} buckets with checks in the chart) | samples | sync median | sync p95 | frame median | frame p95 |`);
  console.log('|---|---:|---:|---:|---:|---:|');
  for (const r of results) {
    console.log(`| ${r.label} | ${r.samples} | ${f(r.sync.median)} | ${f(r.sync.p95)} | ${f(r.frame.median)} | ${f(r.frame.p95)} |`);
  }
  console.log(`(two idle frames: ${f(idle)} ms of task time, subtracted)`);
}

await buildPage();
const suite = await startSuite();
if (PART === 'board') {
  try {
    console.log(`Chromium ${suite.browser.version()} headless (software rendering), viewport 600x800`);
    console.log(`load average ${f(loadavg()[0], 1)} on ${cpus().length} cores`);
    printBoard(await boardFigures(suite, SAMPLES));
    console.log('');
    console.log('Times in milliseconds; timer resolution 0.1 ms (no cross-origin isolation).');
  } finally {
    await suite.close();
  }
  process.exit(0);
}
try {
  const memory = await memoryPerRow(suite);

  const viewer = await viewerPage(suite);
  await viewer.fill();
  const size = await viewer.page.evaluate(() => ({
    groups: document.querySelectorAll('.log-batch').length,
    rows: document.querySelectorAll('.log-row').length,
    elements: document.getElementsByTagName('*').length,
  }));

  const lines = [
    await viewer.measure('UP line, appended to the current group', 'up', SAMPLES),
    await viewer.measure('DOWN line, placed first in the current group', 'down', SAMPLES),
    // Each of these drops a full old group, so fewer samples keep the viewer near its full size.
    await viewer.measure('first line of a batch: new group on top, oldest dropped', 'new-group', Math.min(SAMPLES, 40)),
    // Each adds a group's worth of rows: fewer samples, for the same reason.
    await viewer.measure(`${BURST} UP lines in one evaluation`, 'up', Math.min(SAMPLES, 20), BURST),
  ];

  // Responsiveness with the full viewer: Check Now, and the settings modal from click to shown.
  await viewer.fill();
  const responsiveness = await viewer.page.evaluate(async () => {
    window.__shell.emit('batchComplete');
    let t0 = performance.now();
    document.getElementById('check-btn').click();
    document.getElementById('countdown').getBoundingClientRect();
    const check = performance.now() - t0;
    const modal = document.getElementById('config-modal');
    t0 = performance.now();
    document.getElementById('config-btn').click();
    while (modal.style.display !== 'flex') await Promise.resolve();
    document.getElementById('cfg-save').getBoundingClientRect();
    return { check, settings: performance.now() - t0 };
  });
  await viewer.t.close();

  // Reference: the same page with every group laid out and painted, as without the containment.
  const reference = await viewerPage(suite, '.log-batch { content-visibility: visible; }');
  const referenceSamples = Math.max(5, Math.min(20, Math.round(SAMPLES / 6)));
  lines.push(
    await reference.measure('reference: UP line, group containment off', 'up', referenceSamples),
    await reference.measure('reference: DOWN line, group containment off', 'down', referenceSamples),
  );
  await reference.t.close();

  console.log(`Chromium ${suite.browser.version()} headless (software rendering), viewport 600x800`);
  console.log(
    `viewer: ${size.groups} groups, ${size.rows} rows, ${size.elements} elements; ` +
      `load average ${f(loadavg()[0], 1)} on ${cpus().length} cores`,
  );
  console.log('');
  console.log(`| memory held per row (${memory.rows} rows on screen, after garbage collection) | per row |`);
  console.log('|---|---:|');
  console.log(`| DOM nodes | ${f(memory.nodes)} |`);
  console.log(`| JS heap (V8), bytes | ${f(memory.js, 0)} |`);
  console.log(`| DOM, style and layout heap (Oilpan), bytes | ${f(memory.dom, 0)} |`);
  console.log(`| renderer processes' PSS, bytes | ${f(memory.pss, 0)} |`);
  console.log('');
  console.log('| lines added (100 groups x 200 rows on screen) | samples | sync median | sync p95 | sync max | frame cost | ms between frames |');
  console.log('|---|---:|---:|---:|---:|---:|---:|');
  for (const line of lines) {
    console.log(
      `| ${line.label} | ${line.samples} | ${f(line.sync.median)} | ${f(line.sync.p95)} | ${f(line.sync.max)} | ${f(line.frame)} | ${f(line.wall, 1)} |`,
    );
  }
  console.log('');
  console.log('| with the full viewer | ms |');
  console.log('|---|---:|');
  console.log(`| Check Now click handled and laid out | ${f(responsiveness.check)} |`);
  console.log(`| Settings click to modal shown and laid out (fake shell answers at once) | ${f(responsiveness.settings)} |`);
  if (PART === 'all') printBoard(await boardFigures(suite, SAMPLES));
  console.log('');
  console.log('Times in milliseconds; timer resolution 0.1 ms (no cross-origin isolation).');
} finally {
  await suite.close();
}
