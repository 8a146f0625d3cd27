// SPDX-License-Identifier: GPL-3.0-or-later
// An open target detail follows its target as results and mails arrive, without waiting for the
// history to be read again: App writes a batch's results to the history only when the batch ends,
// from a thread of its own, so a read made on a result can come back without it. The detail keeps
// the results and mails it was told about and lays them over the last answer it read.
//
// The laying over is idempotent: a result or mail the answer already holds changes nothing, so the
// detail can read the history again at any time and lay the same events over the new answer.

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function medianOf(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Buckets for results that fall where the answer has none; a bucket the answer has is its own.
function liveBuckets(stored, results, bucketMs) {
  const known = new Set(stored.map((bucket) => bucket.t));
  const added = new Map();
  for (const result of results) {
    const t = Math.floor(result.at / bucketMs) * bucketMs;
    if (known.has(t)) continue;
    let bucket = added.get(t);
    if (!bucket) added.set(t, (bucket = { t, checks: 0, down: 0, slow: 0, times: [] }));
    bucket.checks += 1;
    if (result.status === 'DOWN') bucket.down += 1;
    else {
      if (result.status === 'SLOW') bucket.slow += 1;
      if (num(result.seconds) !== null) bucket.times.push(result.seconds);
    }
  }
  return [...added.values()].map(({ times, ...bucket }) => ({
    ...bucket,
    min: times.length ? Math.min(...times) : null,
    median: times.length ? medianOf(times) : null,
    max: times.length ? Math.max(...times) : null,
  }));
}

// Incidents as App derives them from results: a DOWN result opens one unless one already covers
// its time; any other result closes the open one that began before it.
function liveIncidents(stored, results) {
  const incidents = stored.map((incident) => ({ ...incident }));
  for (const result of results) {
    const { at } = result;
    if (result.status === 'DOWN') {
      const covered = incidents.some((i) => i.start <= at && (num(i.end) === null || at < i.end));
      const later = incidents.some((i) => i.start > at);
      if (!covered && !later) incidents.push({ start: at, end: null, message: String(result.message ?? '') });
    } else {
      const open = incidents.find((i) => num(i.end) === null && i.start < at);
      if (open) open.end = at;
    }
  }
  return incidents.sort((a, b) => b.start - a.start);
}

// A mail is the same mail when it has the same time and subject (App stores the time it tells).
function liveMails(stored, mails) {
  const list = [...stored];
  for (const mail of mails) {
    if (!list.some((m) => m.at === mail.at && m.subject === mail.subject)) list.push(mail);
  }
  return list.sort((a, b) => b.at - a.at);
}

// history: a GetTargetHistory answer. live: { results, mails } of the target, as the events told
// them (results: { at, status, seconds, message }; mails: mailOutcome payloads). Events before the
// answer's period are left out; the period is stretched to the newest event.
export function withLive(history, { results = [], mails = [] } = {}) {
  const from = num(history?.from) ?? 0;
  const inPeriod = (at) => num(at) !== null && at >= from;
  const newResults = results.filter((r) => inPeriod(r?.at)).sort((a, b) => a.at - b.at);
  const newMails = mails
    .filter((m) => inPeriod(m?.at))
    .map((m) => ({ at: m.at, subject: String(m.subject ?? ''), recipients: String(m.recipients ?? ''), sent: m.sent === true, error: String(m.error ?? '') }));
  const buckets = Array.isArray(history?.buckets) ? history.buckets : [];
  const incidents = (Array.isArray(history?.incidents) ? history.incidents : []).filter((i) => num(i?.start) !== null);
  const stored = (Array.isArray(history?.mails) ? history.mails : []).filter((m) => num(m?.at) !== null);
  if (newResults.length === 0 && newMails.length === 0) return { ...history, buckets, incidents, mails: stored };
  const bucketMs = num(history?.bucketMs) > 0 ? history.bucketMs : 3600_000;
  const newest = Math.max(...newResults.map((r) => r.at), ...newMails.map((m) => m.at));
  const firstAt = num(history?.firstAt) ?? (newResults.length ? newResults[0].at : null);
  return {
    ...history,
    to: Math.max(num(history?.to) ?? newest, newest),
    firstAt,
    buckets: [...buckets, ...liveBuckets(buckets, newResults, bucketMs)].sort((a, b) => a.t - b.t),
    incidents: liveIncidents(incidents, newResults),
    mails: liveMails(stored, newMails),
  };
}
