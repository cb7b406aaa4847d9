// Frames already grabbed from the recording, by source time: the preview shows the nearest
// one while a scrub moves faster than the video can seek. Holds the latest `limit` frames
// (a frame remembered again counts as new).
export class FrameCache {
  constructor(limit = 480) {
    this.limit = limit;
    this.frames = new Map(); // key -> { t, img }
  }

  remember(key, t, img) {
    this.frames.delete(key);
    this.frames.set(key, { t, img });
    while (this.frames.size > this.limit) this.frames.delete(this.frames.keys().next().value);
  }

  // The frame nearest source time t (within `within` seconds), or null.
  nearest(t, within = Infinity) {
    let best = null;
    for (const f of this.frames.values()) if (!best || Math.abs(f.t - t) < Math.abs(best.t - t)) best = f;
    return best && Math.abs(best.t - t) <= within ? best : null;
  }

  clear() {
    this.frames.clear();
  }
}
