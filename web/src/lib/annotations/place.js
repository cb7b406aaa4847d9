// Where a new annotation goes: into the part of the recording the frame shows (a zoomed
// camera shows only a part of it), and over a stretch that lies inside the recording.

// `op`'s place (shares of the whole recording's frame, laid out for a frame that shows all
// of it) moved into `view` {x, y, w, h}, the part in view as shares of the recording.
export function intoView(op, view) {
  if (!view || !(view.w > 0) || !(view.h > 0)) return op;
  const X = (v) => view.x + v * view.w;
  const Y = (v) => view.y + v * view.h;
  const out = { ...op };
  if (op.x != null) out.x = X(op.x);
  if (op.y != null) out.y = Y(op.y);
  if (op.w != null) out.w = op.w * view.w;
  if (op.h != null) out.h = op.h * view.h;
  if (op.tx != null) out.tx = X(op.tx);
  if (op.ty != null) out.ty = Y(op.ty);
  if (Array.isArray(op.pts)) out.pts = op.pts.map(([x, y]) => [X(x), Y(y)]);
  return out;
}

// The part of a `src` {w, h} recording that a frame geometry's crop {x, y, w, h} (pixels)
// shows, as shares.
export const viewOfCrop = (crop, src) =>
  crop && src && src.w > 0 && src.h > 0 ? { x: crop.x / src.w, y: crop.y / src.h, w: crop.w / src.w, h: crop.h / src.h } : null;

// `len` seconds from `at`, kept inside a recording `duration` long: near its end the
// stretch ends with it.
export function stretchFrom(at, duration, len = 3) {
  const D = Number(duration) || 0;
  const t = Math.min(Math.max(0, Number(at) || 0), D || Infinity);
  if (!(D > 0) || t + len <= D) return [t, t + len];
  return [Math.max(0, D - len), D];
}
