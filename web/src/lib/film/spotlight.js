// The spotlight as the export draws it. The back end resolves each spotlight segment into
// a track of circle centres (`spotlight_track`: following the pointer with its dead zone
// and lag, locked, fixed or over the whole screen) from the same pointer samples the export
// reads; here are the request for those tracks and, at a source time, the spotlight the
// frame shows: the first segment that covers the time, its centre between two track
// points, and its strength fading in and out at the segment's edges.

import { sourceTime } from './cursor.js';

// The request of `spotlight_track` for the film's spotlight segments: the pointer's samples
// of the editor's cursor log in source seconds and source pixels, and the source size.
export function spotlightRequest(segs, log, offsetMs, src) {
  const times = [];
  const xs = [];
  const ys = [];
  const ts = log && Array.isArray(log.raw_t) ? log.raw_t : [];
  for (let i = 0; i < ts.length; i++) {
    const t = sourceTime(log, ts[i], offsetMs);
    const x = log.raw_x[i];
    const y = log.raw_y[i];
    if (![t, x, y].every(Number.isFinite)) continue;
    times.push(t);
    xs.push(x);
    ys.push(y);
  }
  return { segs: segs || [], times, xs, ys, srcW: src.w, srcH: src.h };
}

// A key that changes exactly when the request would.
export function requestKey(segs, log, offsetMs, src) {
  const ts = log && Array.isArray(log.raw_t) ? log.raw_t : [];
  return JSON.stringify([segs || [], ts.length, ts[0], ts[ts.length - 1], Number(log && log.log_t0) || 0, Number(offsetMs) || 0, src.w, src.h]);
}

const smooth = (a) => a * a * (3 - 2 * a);

// The spotlight at source time t over `tracks` (the reply of `spotlight_track`), or null:
// { screen, x, y (source pixels), radiusPx, dim, feather, blur, strength }.
export function spotlightAt(tracks, t) {
  if (!Array.isArray(tracks)) return null;
  for (const tr of tracks) {
    const pts = tr && Array.isArray(tr.pts) ? tr.pts : [];
    if (!(t >= tr.start && t <= tr.end) || !pts.length) continue;
    let [, x, y] = pts[0];
    const last = pts[pts.length - 1];
    if (pts.length > 1) {
      if (t >= last[0]) [, x, y] = last;
      else if (t > pts[0][0]) {
        let i = 1;
        while (pts[i][0] <= t) i++;
        const a = pts[i - 1];
        const b = pts[i];
        const span = b[0] - a[0];
        const u = span > 1e-9 ? (t - a[0]) / span : 0;
        x = a[1] + (b[1] - a[1]) * u;
        y = a[2] + (b[2] - a[2]) * u;
      }
    }
    const fade = Math.min(0.25, Math.max(0.01, (tr.end - tr.start) / 2));
    const a = Math.max(0, Math.min(1, (t - tr.start) / fade, (tr.end - t) / fade));
    const strength = smooth(a);
    if (!(strength > 0.001)) continue;
    // The export draws only the first segment that shows at the time.
    return { screen: !!tr.screen, x, y, radiusPx: tr.radius_px, dim: tr.dim, feather: tr.feather, blur: tr.blur, strength };
  }
  return null;
}

// The darkening the export lays outside the circle, as alpha stops of black over the radius
// (0 the centre, 1 the rim): clear inside the feathered rim, `dim` beyond it, a smoothstep
// between the two; beyond the rim the last stop's `dim` holds.
export function rimStops(dim, feather, n = 8) {
  const d = Math.min(1, Math.max(0, dim));
  const f = Math.min(1, Math.max(0, feather));
  const inner = 1 - f;
  if (!(f > 0)) return [[0, 0], [1, 0], [1, d]]; // a sharp rim; `dim` pads beyond it
  const stops = [[0, 0], [inner, 0]];
  for (let k = 1; k <= n; k++) {
    const p = k / n;
    stops.push([inner + f * p, d * smooth(p)]);
  }
  return stops;
}
