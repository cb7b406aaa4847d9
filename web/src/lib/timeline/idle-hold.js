// Whether the editor keeps a video loaded. A loaded video holds its decoder, its queues
// and its frames (some 40 MB for a 1080p copy) whether or not anyone watches it, so a
// video that is not in use is let go and loaded again when it is likely to be: it is held
// while it is busy (a scrub under way, the film playing) and for `idleMs` after the last
// sign of use (`touch`: the pointer over it, a key, a move of the playhead), so nothing
// resting on the page holds it for good. `held` is where it starts; one that starts held
// is let go after `idleMs` unless touched.
//
// `onChange(held)` is called on each change; `timers` and `now` stand in for the page's.
export function idleHold(onChange, { idleMs = 30000, held: start = false, timers = globalThis, now = () => Date.now() } = {}) {
  let busy = false;
  let held = start;
  let timer = null;
  let last = now();
  const set = (on) => {
    if (on === held) return;
    held = on;
    onChange(on);
  };
  // One timer at a time, for the time left since the last sign of use.
  const arm = (ms) => {
    timer = timers.setTimeout(check, ms);
    // A page's timer is a number; under node a pending release does not keep it running.
    if (timer && typeof timer.unref === 'function') timer.unref();
  };
  const check = () => {
    timer = null;
    if (busy) return;
    const left = last + idleMs - now();
    if (left > 0) arm(left);
    else set(false);
  };
  const touch = () => {
    last = now();
    set(true);
    if (timer === null && !busy) arm(idleMs);
  };
  if (held) arm(idleMs);
  return {
    // A sign of use.
    touch,
    // The video is busy (true) or no longer (false); either is a sign of use.
    busy(on) {
      busy = !!on;
      touch();
    },
    held: () => held,
  };
}
