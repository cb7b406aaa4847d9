// Time left of a long job from its progress. Jobs run in stages of different speeds, so
// the rate is the mean of the whole run so far and of the last few seconds, and the time
// shown counts down with the clock, taking a quarter of each new estimate's difference:
// it moves steadily instead of jumping with every change of stage.
export function createEta({ windowMs = 8000, now = () => Date.now(), follow = 0.25 } = {}) {
  let samples = [];
  let first = null;
  let shown = null; // {left, at}
  let finished = false;
  return {
    // done/total in any unit; returns the seconds left, or null while unknown.
    update(done, total) {
      const t = now();
      if (!(total > 0) || !(done >= 0)) return null;
      if (samples.length && done < samples[samples.length - 1].done) {
        samples = [];
        first = null;
        shown = null;
        finished = false;
      }
      samples.push({ t, done });
      if (!first) first = { t, done };
      while (samples.length > 2 && t - samples[0].t > windowMs) samples.shift();
      const rateOf = (a) => {
        const dt = (t - a.t) / 1000;
        return dt >= 0.5 && done > a.done ? (done - a.done) / dt : 0;
      };
      const recent = rateOf(samples[0]);
      const overall = rateOf(first);
      if (!(recent > 0) && !(overall > 0)) return shown ? Math.max(0, shown.left - (t - shown.at) / 1000) : null;
      const rate = recent > 0 && overall > 0 ? (recent + overall) / 2 : recent || overall;
      const raw = Math.max(0, (total - done) / rate);
      if (!shown) {
        shown = { left: raw, at: t };
        return raw > 0.5 || done >= total ? raw : null;
      }
      const counted = Math.max(0, shown.left - (t - shown.at) / 1000);
      finished = done >= total;
      // A countdown that ran out before the work did was too hopeful, the pace of the whole
      // run with it: start again from the recent pace, rather than creeping up from nothing.
      const fresh = recent > 0 ? (total - done) / recent : raw;
      const next = finished ? 0 : counted <= 0.5 ? fresh : Math.max(0, counted + (raw - counted) * follow);
      shown = { left: next, at: t };
      return finished || next > 0.5 ? next : null;
    },
    // The time left now, counted down since the last report (null while unknown, and
    // while the countdown has run out but the work has not).
    tick() {
      if (!shown) return null;
      const left = Math.max(0, shown.left - (now() - shown.at) / 1000);
      return finished || left > 0.5 ? left : null;
    },
    reset() {
      samples = [];
      first = null;
      shown = null;
      finished = false;
    },
  };
}

// Time left that the job itself tells (seconds, or null while it does not know): counted
// down with the clock between its reports, never below a second until the job says it is
// done.
export function createToldCountdown({ now = () => Date.now() } = {}) {
  let told = null; // {left, at}
  return {
    tell(left) {
      told = Number.isFinite(left) && left >= 0 ? { left, at: now() } : null;
      return this.tick();
    },
    tick() {
      if (!told) return null;
      if (told.left <= 0) return 0;
      return Math.max(1, told.left - (now() - told.at) / 1000);
    },
  };
}
