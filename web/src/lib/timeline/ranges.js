// Sets of time ranges on one axis: sorted, non-overlapping [start, end] pairs in seconds.
// Kept segments, cursor-hidden stretches and similar sets are kept in this form; valued
// ranges ([start, end, value], speed or gain) have their own helpers below.

const EPS = 1e-6;

export function finite(n, fallback = 0) {
  const v = Number(n);
  return Number.isFinite(v) ? v : fallback;
}

export function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

// Sorted and merged; pieces shorter than `minLen` dropped; clipped to [lo, hi] when given.
export function normalizeRanges(ranges, lo = -Infinity, hi = Infinity, minLen = EPS) {
  const pieces = [];
  for (const r of Array.isArray(ranges) ? ranges : []) {
    if (!Array.isArray(r) || r.length < 2) continue;
    let s = Number(r[0]);
    let e = Number(r[1]);
    if (!Number.isFinite(s) || !Number.isFinite(e)) continue;
    if (e < s) [s, e] = [e, s];
    s = Math.max(s, lo);
    e = Math.min(e, hi);
    if (e - s >= minLen) pieces.push([s, e]);
  }
  pieces.sort((a, b) => a[0] - b[0]);
  const out = [];
  for (const p of pieces) {
    const last = out[out.length - 1];
    if (last && p[0] <= last[1] + EPS) last[1] = Math.max(last[1], p[1]);
    else out.push([p[0], p[1]]);
  }
  return out.filter((p) => p[1] - p[0] >= minLen);
}

export function unionRange(ranges, start, end) {
  return normalizeRanges([...ranges, [start, end]]);
}

export function subtractRange(ranges, start, end) {
  const [s, e] = start <= end ? [start, end] : [end, start];
  const out = [];
  for (const [a, b] of ranges) {
    if (b <= s || a >= e) {
      out.push([a, b]);
      continue;
    }
    if (a < s - EPS) out.push([a, s]);
    if (b > e + EPS) out.push([e, b]);
  }
  return out;
}

export function complement(ranges, lo, hi) {
  const out = [];
  let at = lo;
  for (const [a, b] of normalizeRanges(ranges, lo, hi)) {
    if (a > at + EPS) out.push([at, a]);
    at = Math.max(at, b);
  }
  if (hi > at + EPS) out.push([at, hi]);
  return out;
}

export function totalLength(ranges) {
  return ranges.reduce((sum, [a, b]) => sum + (b - a), 0);
}

export function rangeAt(ranges, t) {
  return ranges.find(([a, b]) => t >= a - EPS && t <= b + EPS) || null;
}

export function overlaps(a0, a1, b0, b1) {
  return a0 < b1 - EPS && b0 < a1 - EPS;
}

// Valued ranges: [start, end, value]. Setting a stretch replaces what lay under it; a
// stretch at the neutral value is simply removed; touching pieces of one value merge.
export function setValuedRange(ranges, start, end, value, neutral) {
  const [s, e] = start <= end ? [start, end] : [end, start];
  const out = [];
  for (const [a, b, v] of ranges) {
    if (b <= s || a >= e) {
      out.push([a, b, v]);
      continue;
    }
    if (a < s - EPS) out.push([a, s, v]);
    if (b > e + EPS) out.push([e, b, v]);
  }
  if (Math.abs(value - neutral) > EPS && e - s > EPS) out.push([s, e, value]);
  out.sort((x, y) => x[0] - y[0]);
  const merged = [];
  for (const p of out) {
    const last = merged[merged.length - 1];
    if (last && Math.abs(last[1] - p[0]) <= EPS && Math.abs(last[2] - p[2]) <= EPS) last[1] = p[1];
    else merged.push([...p]);
  }
  return merged;
}

export function normalizeValuedRanges(ranges, lo, hi, valueLo, valueHi, neutral) {
  let out = [];
  for (const r of Array.isArray(ranges) ? ranges : []) {
    if (!Array.isArray(r) || r.length < 3) continue;
    const v = Number(r[2]);
    const s = clamp(finite(r[0], NaN), lo, hi);
    const e = clamp(finite(r[1], NaN), lo, hi);
    if (!Number.isFinite(s) || !Number.isFinite(e) || !Number.isFinite(v)) continue;
    out = setValuedRange(out, s, e, clamp(v, valueLo, valueHi), neutral);
  }
  return out;
}

export function valueAt(ranges, t, neutral) {
  for (const [a, b, v] of ranges) if (t >= a && t < b) return v;
  return neutral;
}
