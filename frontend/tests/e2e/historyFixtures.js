// SPDX-License-Identifier: GPL-3.0-or-later
// Answers of the history operations, made up the way App would give them, for the page tests, the
// screenshots and the page benchmark.

const HOUR = 3600_000;

export const keyOf = (labelServer, labelName, url) => JSON.stringify([labelServer, labelName, url]);

// A target's board entry. status null: never checked.
export function boardTarget({ labelServer, labelName, url, status = 'UP', seconds = 0.25, now, since = now - 3 * HOUR - 12 * 60_000, downHours = [], uptime } = {}) {
  const key = keyOf(labelServer, labelName, url);
  const hourStart = Math.floor(now / HOUR) * HOUR;
  const spark = [];
  for (let h = 24; h >= 0; h--) {
    const index = 24 - h;
    spark.push({
      t: hourStart - h * HOUR,
      seconds: status === null ? null : downHours.includes(index) ? null : seconds * (1 + 0.3 * Math.sin(index)),
      down: downHours.includes(index) ? 4 : 0,
    });
  }
  const ratio = (r, checks) => ({ ratio: checks ? r : null, checks });
  return {
    key,
    labelServer,
    labelName,
    url,
    status,
    since: status === null ? null : since,
    lastAt: status === null ? null : now - 30_000,
    lastSeconds: status === null ? null : seconds,
    lastMessage: status === null ? null : status === 'DOWN' ? 'connection refused' : 'OK',
    uptime: uptime ?? {
      day: ratio(status === null ? null : 0.9965, status === null ? 0 : 1440),
      week: ratio(0.99912, status === null ? 0 : 10080),
      month: ratio(1, status === null ? 0 : 43200),
    },
    spark: status === null ? spark.map((p) => ({ ...p, seconds: null })) : spark,
    firstAt: status === null ? null : now - 40 * 24 * HOUR,
  };
}

// A board of n targets, every seventh DOWN and every fifth SLOW.
export function boardOf(n, now) {
  const targets = [];
  for (let i = 0; i < n; i++) {
    const status = i % 7 === 3 ? 'DOWN' : i % 5 === 2 ? 'SLOW' : 'UP';
    targets.push(
      boardTarget({
        labelServer: `Srv${String(i + 1).padStart(3, '0')}`,
        labelName: `host${i + 1}.example.org`,
        url: `https://host${i + 1}.example.org/`,
        status,
        seconds: status === 'SLOW' ? 2.4 : 0.1 + (i % 9) / 10,
        now,
        downHours: status === 'DOWN' ? [22, 23, 24] : [],
      }),
    );
  }
  return { now, targets, history: { state: 'ok', text: '', dropped: 0 } };
}

// A history of `count` buckets of bucketMs ending at `to`, with a silent stretch (no checks), a
// stretch of DOWN-only buckets and one ongoing incident.
export function historyOf({ from, to, count = 96 }) {
  const bucketMs = Math.ceil((to - from) / count);
  const buckets = [];
  for (let n = 0; n < count; n++) {
    const t = from + n * bucketMs;
    if (n >= Math.floor(count * 0.3) && n < Math.floor(count * 0.4)) continue; // no checks
    const downOnly = n >= Math.floor(count * 0.7) && n < Math.floor(count * 0.75);
    const median = 0.2 + 0.1 * Math.sin(n / 5) + (n % 11 === 0 ? 0.5 : 0);
    buckets.push({
      t,
      checks: 4,
      down: downOnly ? 4 : 0,
      slow: 0,
      min: downOnly ? null : median * 0.7,
      median: downOnly ? null : median,
      max: downOnly ? null : median * 1.6,
    });
  }
  const downFrom = from + Math.floor(count * 0.7) * bucketMs;
  return {
    from,
    to,
    bucketMs,
    buckets,
    incidents: [
      { start: to - 20 * 60_000, end: null, message: 'connection refused <b>not markup</b>' },
      { start: downFrom, end: downFrom + Math.floor(count * 0.05) * bucketMs, message: 'timeout after 10 s' },
    ],
    mails: [
      { at: to - 19 * 60_000, subject: 'DOWN: Srv001 host1.example.org', recipients: 'ops@example.com', sent: false, error: 'SMTP 535 authentication failed' },
      { at: downFrom + 60_000, subject: 'DOWN: Srv001 host1.example.org', recipients: 'ops@example.com', sent: true, error: '' },
    ],
    firstAt: from - 5 * 24 * HOUR,
  };
}
