// Time left for long work, from the rate at which it advanced lately.
export function createEta({ windowMs = 8000, now = () => Date.now() } = {}) {
  let samples = [];
  return {
    // done/total in any unit; returns the seconds left, or null while unknown.
    update(done, total) {
      const t = now();
      if (!(total > 0) || !(done >= 0)) return null;
      if (samples.length && done < samples[samples.length - 1].done) samples = [];
      samples.push({ t, done });
      while (samples.length > 2 && t - samples[0].t > windowMs) samples.shift();
      const first = samples[0];
      const dt = (t - first.t) / 1000;
      const dd = done - first.done;
      if (dt < 0.5 || dd <= 0) return null;
      return Math.max(0, (total - done) / (dd / dt));
    },
    reset() {
      samples = [];
    },
  };
}
