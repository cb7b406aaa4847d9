// Time left of a long job from its progress. Jobs run in stages of different speeds, so
// the rate is the mean of the whole run so far and of the last few seconds, and the time
// shown counts down with the clock, taking a quarter of each new estimate's difference:
// it moves steadily instead of jumping with every change of stage.
export function createEta({ windowMs = 8000, now = () => Date.now(), follow = 0.25 } = {}) {
  let samples = [];
  let first = null;
  let shown = null; // {left, at}
  return {
    // done/total in any unit; returns the seconds left, or null while unknown.
    update(done, total) {
      const t = now();
      if (!(total > 0) || !(done >= 0)) return null;
      if (samples.length && done < samples[samples.length - 1].done) {
        samples = [];
        first = null;
        shown = null;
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
        return raw;
      }
      const counted = Math.max(0, shown.left - (t - shown.at) / 1000);
      shown = { left: done >= total ? 0 : Math.max(0, counted + (raw - counted) * follow), at: t };
      return shown.left;
    },
    // The time left now, counted down since the last report (null while unknown).
    tick() {
      return shown ? Math.max(0, shown.left - (now() - shown.at) / 1000) : null;
    },
    reset() {
      samples = [];
      first = null;
      shown = null;
    },
  };
}
