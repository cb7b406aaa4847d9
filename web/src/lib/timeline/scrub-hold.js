// Whether the preview keeps its scrub proxy loaded. A loaded video holds its decoder, its
// queues and its frames (some 40 MB for a 1080p copy) whether or not anyone scrubs, so the
// scrub proxy is loaded only while a scrub is likely: once the pointer comes onto the
// timeline or moves over it (it loads in the moment the pointer takes to reach the ruler)
// and while a scrub is under way; it is let go `idleMs` after the last of these, so a
// pointer left resting on the timeline does not hold it either. A scrub that starts before
// it has loaded seeks the full picture, as it does before the scrub proxy is built.
//
// `onChange(held)` is called on each change; `timers` and `now` stand in for the page's.
export function scrubHold(onChange, { idleMs = 30000, timers = globalThis, now = () => Date.now() } = {}) {
  let scrubbing = false;
  let held = false;
  let timer = null;
  let last = 0;
  const set = (on) => {
    if (on === held) return;
    held = on;
    onChange(on);
  };
  // One timer at a time, for the time left since the last sign of a scrub.
  const arm = (ms) => {
    timer = timers.setTimeout(check, ms);
    // A page's timer is a number; under node a pending release does not keep it running.
    if (timer && typeof timer.unref === 'function') timer.unref();
  };
  const check = () => {
    timer = null;
    if (scrubbing) return;
    const left = last + idleMs - now();
    if (left > 0) arm(left);
    else set(false);
  };
  const touch = () => {
    last = now();
    set(true);
    if (timer === null && !scrubbing) arm(idleMs);
  };
  return {
    // The pointer came onto the timeline or moved over it.
    pointer: touch,
    // A scrub began (true) or ended (false).
    scrub(on) {
      scrubbing = !!on;
      touch();
    },
    held: () => held,
  };
}
