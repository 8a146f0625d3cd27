// SPDX-License-Identifier: GPL-3.0-or-later
// A target's certificate as the board and the detail show it: pure functions of the "cert"
// member App sends with every board row and check result (null when nothing was read).

// Amber from three weeks out, red from one: the default warning days, so the board turns as the
// alerts begin.
export const CERT_AMBER_DAYS = 21;
export const CERT_RED_DAYS = 7;

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The certificate when it holds what can be shown, else null.
export function knownCert(cert) {
  if (!cert || typeof cert !== 'object' || !Number.isInteger(cert.daysLeft)) return null;
  return cert;
}

// "none" above 21 days, "amber" at 21 or fewer, "red" at 7 or fewer and once expired.
export function certBand(daysLeft) {
  if (daysLeft <= CERT_RED_DAYS) return 'red';
  if (daysLeft <= CERT_AMBER_DAYS) return 'amber';
  return 'none';
}

// The board's tag: "23 d", "0 d" on its last day, "expired" once past; null without a certificate.
export function certTag(cert) {
  const known = knownCert(cert);
  if (!known) return null;
  const days = known.daysLeft;
  return {
    text: days < 0 ? 'expired' : `${days} d`,
    band: certBand(days),
    title: days < 0 ? 'The certificate has expired' : `The certificate expires in ${daysText(days)}`,
  };
}

const daysText = (n) => `${n} ${n === 1 ? 'day' : 'days'}`;

// The detail's "days left": whole days, rounded down as App counts them.
export function certDaysLeftText(daysLeft) {
  if (daysLeft < 0) return `expired ${daysText(-daysLeft)} ago`;
  if (daysLeft === 0) return 'less than a day';
  return daysText(daysLeft);
}

const pad2 = (n) => String(n).padStart(2, '0');

// A moment in UTC to the minute, "2027-03-01 12:00 UTC": a certificate's dates are UTC's own.
export function utcText(ms) {
  const at = num(ms);
  if (at === null) return '—';
  const d = new Date(at);
  const day = `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
  return `${day} ${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())} UTC`;
}

