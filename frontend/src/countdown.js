const pad2 = (n) => String(n).padStart(2, '0');

// "Next: MM:SS" with as many minute digits as needed, or "Checking..." once the time is up.
export function countdownText(secondsLeft) {
  if (!(secondsLeft > 0)) return 'Checking...';
  const whole = Math.floor(secondsLeft);
  return `Next: ${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`;
}
