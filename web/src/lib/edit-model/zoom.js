// The camera's zoom segments. In "auto" mode the camera is the automatic plan that the
// back end's `preview_auto_zoom` computes from the input log; the zoom track shows that
// plan as blocks (`planFromPreview`). The first edit of an automatic block takes that one
// block as the person's own (`camera.segments`); a deleted one leaves its span cleared
// (`camera.cleared`). The other blocks stay the plan's and follow it when it is planned
// again (`cameraBlocks`). The export plans the automatic camera itself and lays the
// person's own blocks (and the cleared spans, as the whole picture) into it
// (`ownZoomRows`): inside them the camera holds their view, everywhere else it follows the
// work. "Manual" mode, where every block is the document's own, draws the blocks as camera
// keyframes over a still camera (`cameraKeyframes`). Segments on the track never overlap;
// moves and resizes stop at the neighbours.
import { clamp } from '../timeline/ranges.js';

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 6;
export const EASE_MAX = 3;
export const MIN_SEGMENT = 0.3;
export const DEFAULT_EASE = 0.5;

const round3 = (v) => Math.round(v * 1000) / 1000;

export function normalizeSegment(s, duration) {
  const D = duration > 0 ? duration : Infinity;
  let start = clamp(Number(s.start) || 0, 0, D);
  let end = clamp(Number(s.end) || 0, 0, D);
  if (end < start) [start, end] = [end, start];
  return {
    id: String(s.id),
    start,
    end,
    zoom: clamp(Number.isFinite(Number(s.zoom)) ? Number(s.zoom) : 2, ZOOM_MIN, ZOOM_MAX),
    x: clamp(Number.isFinite(Number(s.x)) ? Number(s.x) : 0.5, 0, 1),
    y: clamp(Number.isFinite(Number(s.y)) ? Number(s.y) : 0.5, 0, 1),
    ease: clamp(Number.isFinite(Number(s.ease)) ? Number(s.ease) : DEFAULT_EASE, 0, EASE_MAX),
    focusSet: s.focusSet === true,
  };
}

// Sorted by start, overlaps resolved by pushing a later segment past the earlier one and
// dropping what is left shorter than the minimum.
export function normalizeSegments(list, duration) {
  const segs = (Array.isArray(list) ? list : [])
    .filter((s) => s && s.id != null)
    .map((s) => normalizeSegment(s, duration))
    .sort((a, b) => a.start - b.start);
  const out = [];
  for (const s of segs) {
    const prev = out[out.length - 1];
    if (prev && s.start < prev.end) s.start = prev.end;
    if (s.end - s.start >= MIN_SEGMENT - 1e-9) out.push(s);
  }
  return out;
}

const meets = (a, b) => a.start < b.end - 1e-9 && b.start < a.end - 1e-9;

// The blocks of the camera `camera` (the document's) over the automatic plan `plan`: in
// "auto" mode the person's blocks and the plan's blocks that neither overlap them nor lie
// in a cleared span (marked `auto`); in "manual" mode the document's own; none when off.
export function cameraBlocks(camera, plan) {
  if (!camera || camera.mode === 'off') return [];
  const own = Array.isArray(camera.segments) ? camera.segments : [];
  if (camera.mode === 'manual') return own;
  const cleared = (Array.isArray(camera.cleared) ? camera.cleared : []).map(([start, end]) => ({ start, end }));
  const ids = new Set(own.map((z) => z.id));
  const auto = [];
  for (const p of Array.isArray(plan) ? plan : []) {
    if (own.some((z) => meets(z, p)) || cleared.some((c) => meets(c, p))) continue;
    // A plan made again may number a block like one the person took before.
    let id = String(p.id);
    while (ids.has(id)) id += "'";
    ids.add(id);
    auto.push({ ...p, id, auto: true });
  }
  return own.length ? [...own, ...auto].sort((x, y) => x.start - y.start) : auto;
}

// Whether the camera is the automatic one (the export plans it itself, the person's own
// blocks laid in).
export const smartCamera = (camera) => !!camera && camera.mode === 'auto';

// Whether the export draws the blocks as keyframes over a still camera.
export const keyframedCamera = (camera) => !!camera && camera.mode === 'manual';

// The blocks the export lays into the automatic camera: [start s, end s, zoom, x, y] for
// each of the person's own blocks, and the whole picture ([a, b, 1, 0.5, 0.5]) over what
// is left of each cleared span beside them; none unless the camera is automatic.
export function ownZoomRows(camera) {
  if (!smartCamera(camera)) return [];
  const own = [...(camera.segments || [])].sort((a, b) => a.start - b.start);
  const rows = own.map((s) => [round3(s.start), round3(s.end), round3(s.zoom), round3(s.x), round3(s.y)]);
  for (const [a, b] of camera.cleared || []) {
    let from = a;
    for (const s of own) {
      if (s.end <= from || s.start >= b) continue;
      if (s.start - from > 0.05) rows.push([round3(from), round3(s.start), 1, 0.5, 0.5]);
      from = Math.max(from, s.end);
    }
    if (b - from > 0.05) rows.push([round3(from), round3(b), 1, 0.5, 0.5]);
  }
  return rows.sort((x, y) => x[0] - y[0]);
}

// How long the camera takes into an own block's view and out of it (at most half the
// block), as the export eases it.
export const OWN_EASE = 0.4;

// The camera `cam` {cx, cy, zoom} (centre in source pixels) of the automatic camera at
// source time t with the own blocks `rows` laid in, as the export lays them: inside a
// block its view, kept in the picture for an output of `ratio`; eased from the automatic
// camera over OWN_EASE inside each edge, except an edge at the clip's start (0) or end
// (`clipEnd`).
export function ownZoomCameraAt(cam, t, rows, { w, h, ratio }, clipEnd = Infinity) {
  const r = rows.find(([a, b]) => t >= a && t < b);
  if (!r) return cam;
  const [a, b, zoom, x, y] = r;
  const baseW = ratio < w / h ? h * ratio : w;
  const baseH = ratio < w / h ? h : w / ratio;
  const zb = Math.max(1, zoom);
  const len = Math.min(OWN_EASE, (b - a) / 2);
  let k = 1;
  if (len > 0 && a > 1e-9) k = Math.min(k, easeEdge((t - a) / len));
  if (len > 0 && b < clipEnd - 1e-9) k = Math.min(k, easeEdge((b - t) / len));
  if (!(k > 0)) return cam;
  const inside = (c, view, side) => clamp(c, view / 2, Math.max(view / 2, side - view / 2));
  const zs = cam.zoom > 0 ? cam.zoom : 1;
  const z = Math.exp(Math.log(zs) + (Math.log(zb) - Math.log(zs)) * k);
  const bx = inside(x * w, baseW / zb, w);
  const by = inside(y * h, baseH / zb, h);
  return { cx: inside(cam.cx + (bx - cam.cx) * k, baseW / z, w), cy: inside(cam.cy + (by - cam.cy) * k, baseH / z, h), zoom: z };
}

const easeEdge = (u) => (u <= 1e-9 ? 0 : u >= 1 - 1e-9 ? 1 : ease(u));

// The ops of an edit of zoom blocks as the editor sends them: an edit of one of the
// plan's blocks first takes that block (and only it) as the person's own, in the same
// undo step.
export function zoomEditOps(camera, plan, ops) {
  if (!camera || camera.mode !== 'auto') return ops;
  const own = new Set((camera.segments || []).map((z) => z.id));
  const blocks = cameraBlocks(camera, plan);
  const taken = new Set();
  const takes = [];
  for (const op of ops) {
    if (!op || (op.op !== 'zoom_set' && op.op !== 'zoom_del') || own.has(op.id) || taken.has(op.id)) continue;
    const b = blocks.find((z) => z.id === op.id && z.auto);
    if (!b) continue;
    const { auto, ...segment } = b;
    takes.push({ op: 'zoom_take', segment });
    taken.add(op.id);
  }
  return takes.length ? [...takes, ...ops] : ops;
}

// The free room around segment `id` (or around time t for a new one): [lo, hi].
export function roomFor(segments, id, t, duration) {
  let lo = 0;
  let hi = duration > 0 ? duration : Infinity;
  const self = id != null ? segments.find((s) => s.id === id) : null;
  const at = self ? self.start : t;
  for (const s of segments) {
    if (self && s.id === self.id) continue;
    if (s.end <= at + 1e-9) lo = Math.max(lo, s.end);
    else if (s.start >= (self ? self.end : at) - 1e-9) hi = Math.min(hi, s.start);
    else if (!self) return null; // t lies inside another segment
  }
  return [lo, hi];
}

// Moves a segment to start at `start`, keeping its length, inside its free room.
export function moveSegment(segments, id, start, duration) {
  const s = segments.find((x) => x.id === id);
  if (!s) return null;
  const [lo, hi] = roomFor(segments, id, s.start, duration);
  const len = s.end - s.start;
  const a = clamp(start, lo, Math.max(lo, hi - len));
  return { start: a, end: Math.min(hi, a + len) };
}

// Resizes one edge; the segment keeps at least the minimum length.
export function resizeSegment(segments, id, edge, t, duration) {
  const s = segments.find((x) => x.id === id);
  if (!s) return null;
  const [lo, hi] = roomFor(segments, id, s.start, duration);
  if (edge === 'start') return { start: clamp(t, lo, s.end - MIN_SEGMENT), end: s.end };
  return { start: s.start, end: clamp(t, s.start + MIN_SEGMENT, hi) };
}

// A new segment around t (double-click on the zoom track): `len` seconds centred on t,
// shrunk to the gap it falls in; null when the gap is too small.
export function placeNewSegment(segments, t, len, duration) {
  const room = roomFor(segments, null, t, duration);
  if (!room) return null;
  const [lo, hi] = room;
  if (hi - lo < MIN_SEGMENT) return null;
  const l = Math.min(len, hi - lo);
  const start = clamp(t - l / 2, lo, hi - l);
  return { start, end: start + l };
}

// The automatic plan as blocks: stretches where the camera is zoomed in beyond its
// resting level (the zoom it holds most of the time) by `rise`, short dips bridged, brief
// blips dropped. Level: the stretch's peak zoom; focus: the mean camera centre over its
// frames near that level.
export function planFromPreview(preview, { rise = 1.08, bridge = 0.4, minLen = MIN_SEGMENT } = {}) {
  const frames = preview && Array.isArray(preview.frames) ? preview.frames : [];
  const zooms = frames.map((f) => Number(f.zoom) || 1).sort((x, y) => x - y);
  const resting = zooms.length ? Math.max(1, zooms[Math.floor(zooms.length * 0.2)]) : 1;
  const threshold = resting * rise;
  const fps = Number(preview && preview.fps) > 0 ? Number(preview.fps) : 60;
  const W = Number(preview && preview.src_w) || 1;
  const H = Number(preview && preview.src_h) || 1;
  const runs = [];
  let cur = null;
  frames.forEach((f, i) => {
    const z = Number(f.zoom) || 1;
    if (z > threshold) {
      if (cur && i / fps - cur.end <= bridge) {
        cur.end = (i + 1) / fps;
        cur.frames.push(f);
      } else {
        cur = { start: i / fps, end: (i + 1) / fps, frames: [f] };
        runs.push(cur);
      }
    }
  });
  const out = [];
  for (const r of runs) {
    if (r.end - r.start < minLen) continue;
    const peak = Math.max(...r.frames.map((f) => Number(f.zoom) || 1));
    const near = r.frames.filter((f) => (Number(f.zoom) || 1) >= 1 + (peak - 1) * 0.8);
    const cx = near.reduce((a, f) => a + (Number(f.cx) || 0), 0) / near.length;
    const cy = near.reduce((a, f) => a + (Number(f.cy) || 0), 0) / near.length;
    out.push({
      id: `auto${out.length + 1}`,
      start: round3(r.start),
      end: round3(r.end),
      zoom: round3(clamp(peak, ZOOM_MIN, ZOOM_MAX)),
      x: round3(clamp(cx / W, 0, 1)),
      y: round3(clamp(cy / H, 0, 1)),
      ease: DEFAULT_EASE,
      focusSet: false,
    });
  }
  return out;
}

// The export's still camera with keyframes: [time s, zoom, x, y] where x and y place the
// view inside the frame (0 = left/top edge, 1 = right/bottom edge). A segment's focus
// point is the view's centre, converted with the crop size the export uses.
function placement(focus, zoom, srcSide, baseSide) {
  const view = baseSide / zoom;
  const room = srcSide - view;
  if (!(room > 1e-6)) return 0.5;
  return clamp((focus * srcSide - view / 2) / room, 0, 1);
}

// `src` {w, h} and `aspect` ratio of the output (w/h) give the crop base the export uses.
export function cameraKeyframes(segments, { w = 1920, h = 1080, ratio = 16 / 9 } = {}) {
  const baseW = ratio < w / h ? h * ratio : w;
  const baseH = ratio < w / h ? h : w / ratio;
  const keys = [];
  const segs = [...segments].sort((a, b) => a.start - b.start);
  segs.forEach((s, i) => {
    const px = placement(s.x, s.zoom, w, baseW);
    const py = placement(s.y, s.zoom, h, baseH);
    const prev = segs[i - 1];
    const next = segs[i + 1];
    // Ease in before the start and out after the end, never past the middle of a gap.
    const inAt = prev ? Math.max(s.start - s.ease, (prev.end + s.start) / 2) : Math.max(0, s.start - s.ease);
    const outAt = next ? Math.min(s.end + s.ease, (s.end + next.start) / 2) : s.end + s.ease;
    if (inAt < s.start - 1e-6) keys.push([round3(inAt), 1, px, py]);
    keys.push([round3(s.start), round3(s.zoom), round3(px), round3(py)]);
    keys.push([round3(s.end), round3(s.zoom), round3(px), round3(py)]);
    if (outAt > s.end + 1e-6) keys.push([round3(outAt), 1, px, py]);
  });
  if (keys.length) keys.unshift([0, 1, keys[0][2], keys[0][3]]);
  return keys;
}

// The exponential ease-in-out the export interpolates keyframes with.
export function ease(u) {
  if (u <= 0) return 0;
  if (u >= 1) return 1;
  return u < 0.5 ? Math.pow(2, 20 * u - 10) / 2 : (2 - Math.pow(2, 10 - 20 * u)) / 2;
}

// The camera of the keyframes at time t, as the export computes it: {zoom, x, y}.
export function keyframeCameraAt(keys, t) {
  if (!keys.length) return { zoom: 1, x: 0.5, y: 0.5 };
  const first = keys[0];
  const last = keys[keys.length - 1];
  if (t <= first[0]) return { zoom: first[1], x: first[2], y: first[3] };
  if (t >= last[0]) return { zoom: last[1], x: last[2], y: last[3] };
  for (let k = 0; k + 1 < keys.length; k++) {
    const [ta, za, xa, ya] = keys[k];
    const [tb, zb, xb, yb] = keys[k + 1];
    if (t >= ta && t <= tb) {
      const e = tb > ta ? ease((t - ta) / (tb - ta)) : 1;
      return { zoom: Math.exp(Math.log(za) + (Math.log(zb) - Math.log(za)) * e), x: xa + (xb - xa) * e, y: ya + (yb - ya) * e };
    }
  }
  return { zoom: 1, x: 0.5, y: 0.5 };
}

// The view rectangle in source pixels for a camera {zoom, x, y} (x, y as placements).
export function viewRect(cam, { w, h, ratio }) {
  const baseW = ratio < w / h ? h * ratio : w;
  const baseH = ratio < w / h ? h : w / ratio;
  const vw = baseW / cam.zoom;
  const vh = baseH / cam.zoom;
  return { x: cam.x * Math.max(w - vw, 0), y: cam.y * Math.max(h - vh, 0), w: vw, h: vh };
}
