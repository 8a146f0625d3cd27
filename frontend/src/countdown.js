// SPDX-License-Identifier: GPL-3.0-or-later
// The countdown's whole seconds for a time left as the shell reports it (fractional seconds until
// the monitor's next tick), rounded up so "Checking..." never shows before the batch can start.
// null for anything but a non-negative number.
export function wholeSecondsLeft(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return null;
  return Math.ceil(value);
}

const pad2 = (n) => String(n).padStart(2, '0');

// "Next: MM:SS" with as many minute digits as needed, or "Checking..." once the time is up.
export function countdownText(secondsLeft) {
  if (!(secondsLeft > 0)) return 'Checking...';
  const whole = Math.floor(secondsLeft);
  return `Next: ${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`;
}
