// How long a recording has run, as its HUD and the home window count it: from the start
// the program reported (Unix ms), read once on the wall clock, then on the page's
// monotonic clock, so that a change of the system clock during the take does not move it.
export function runningClock(startedAt, wallNow = Date.now(), monoNow = performance.now()) {
  const ranMs = Math.max(0, wallNow - startedAt);
  return (mono = performance.now()) => Math.max(0, ranMs + (mono - monoNow)) / 1000;
}
