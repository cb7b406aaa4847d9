// Seeks one video along a moving target (a drag on the ruler): one seek in flight at a
// time, and when it lands the next goes to the newest position asked for, so the picture
// keeps changing while the pointer moves and the decoder never works on positions the
// drag has already left. Moves ask for a quick seek (the nearest frame the decoder can
// reach fast); the end of the drag asks for the exact frame.
//
// `seek(t, exact)` starts a seek and returns true, or returns false when the video holds
// that frame already (no seek is made, so none will land). The owner calls `landed()`
// when the video's `seeked` fires.
export function scrubSeeker(seek) {
  let inFlight = false;
  let next = null; // {t, exact}: the newest position asked for and not yet started

  const start = () => {
    while (!inFlight && next) {
      const { t, exact } = next;
      next = null;
      inFlight = !!seek(t, exact);
    }
  };

  return {
    // The drag is at t: a quick seek there now, or once the seek under way lands.
    move(t) {
      next = { t, exact: false };
      start();
    },
    // The exact frame at t: the drag ended there (or the playhead rests there).
    end(t) {
      next = { t, exact: true };
      start();
    },
    landed() {
      inFlight = false;
      start();
    },
    // The position kept is dropped (the drag ended elsewhere); a seek under way lands.
    cancel() {
      next = null;
    },
    // The video was taken over (playback, a new source): the position kept is dropped,
    // and a seek under way is not waited for (its `seeked` may never come).
    reset() {
      next = null;
      inFlight = false;
    },
    busy: () => inFlight || !!next,
  };
}
