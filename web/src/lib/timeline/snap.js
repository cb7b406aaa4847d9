// Snapping while dragging on the timeline: to the playhead, the recording's clicks,
// kept-segment edges, other blocks' edges and marks. The threshold is in pixels, so
// snapping feels the same at every zoom level.

// Candidates {t, kind}: `exclude` drops the dragged item's own edges.
export function snapPoints({ playhead, clicks = [], segments = [], blocks = [], marks = [], exclude = null } = {}) {
  const points = [];
  if (Number.isFinite(playhead)) points.push({ t: playhead, kind: 'playhead' });
  for (const t of clicks) if (Number.isFinite(t)) points.push({ t, kind: 'click' });
  for (const [a, b] of segments) points.push({ t: a, kind: 'edge' }, { t: b, kind: 'edge' });
  for (const b of blocks) {
    if (exclude != null && b.id === exclude) continue;
    points.push({ t: b.start, kind: 'block' }, { t: b.end, kind: 'block' });
  }
  for (const m of marks) if (Number.isFinite(m.t)) points.push({ t: m.t, kind: 'mark' });
  return points.sort((a, b) => a.t - b.t);
}

// The playhead wins ties, then edges, then clicks.
const RANK = { playhead: 0, edge: 1, block: 1, mark: 2, click: 3 };

// Nearest candidate within `threshold` seconds: {t, target} (target null when none).
export function snapTime(t, points, threshold) {
  let best = null;
  for (const p of points) {
    const d = Math.abs(p.t - t);
    if (d > threshold) continue;
    if (!best || d < best.d - 1e-9 || (Math.abs(d - best.d) <= 1e-9 && RANK[p.kind] < RANK[best.p.kind])) best = { d, p };
  }
  return best ? { t: best.p.t, target: best.p } : { t, target: null };
}

// A block moved whole keeps its length: whichever edge lands nearer a candidate snaps.
export function snapMove(start, end, points, threshold) {
  const a = snapTime(start, points, threshold);
  const b = snapTime(end, points, threshold);
  const da = a.target ? Math.abs(a.t - start) : Infinity;
  const db = b.target ? Math.abs(b.t - end) : Infinity;
  if (da === Infinity && db === Infinity) return { start, end, target: null };
  if (da <= db) return { start: a.t, end: a.t + (end - start), target: a.target };
  return { start: b.t - (end - start), end: b.t, target: b.target };
}

export const thresholdSeconds = (pxPerSec, px = 8) => px / Math.max(pxPerSec, 1e-9);
