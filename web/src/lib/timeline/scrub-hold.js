// Whether the preview keeps its scrub proxy loaded. A loaded video holds its decoder, its
// queues and its frames (some 40 MB for a 1080p copy) whether or not anyone scrubs, so the
// scrub proxy is loaded only while a scrub is likely: while the pointer is over the
// timeline (it loads in the moment the pointer takes to reach the ruler) and while a scrub
// is under way, and it is let go `idleMs` after both have ended. A scrub that starts before
// it has loaded seeks the full picture, as it does before the scrub proxy is built.
//
// `onChange(held)` is called on each change; `timers` stands in for the page's timers.
export function scrubHold(onChange, { idleMs = 30000, timers = globalThis } = {}) {
  let over = false;
  let scrubbing = false;
  let held = false;
  let timer = null;
  const set = (on) => {
    if (on === held) return;
    held = on;
    onChange(on);
  };
  const update = () => {
    if (timer !== null) {
      timers.clearTimeout(timer);
      timer = null;
    }
    if (over || scrubbing) set(true);
    else if (held) {
      timer = timers.setTimeout(() => {
        timer = null;
        set(false);
      }, idleMs);
      // A page's timer is a number; under node a pending release does not keep it running.
      if (timer && typeof timer.unref === 'function') timer.unref();
    }
  };
  return {
    // The pointer came onto the timeline (true) or left it (false).
    pointer(on) {
      over = !!on;
      update();
    },
    // A scrub began (true) or ended (false).
    scrub(on) {
      scrubbing = !!on;
      update();
    },
    held: () => held,
  };
}
