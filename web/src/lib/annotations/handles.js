// Annotations edited with the pointer on the preview: which one is under the pointer, and
// what a drag of its body, of one of its corners or of an arrow's end makes of it. Places
// are shares of the recording's frame (the annotation's own units); the answers are the
// `set_sticker` fields to change.

const MIN = 0.01;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export const isBoxLike = (s) => s.kind === 'redact' || s.kind === 'box' || s.kind === 'image';
export const isDrawnArrow = (s) => s.kind === 'arrow' && s.tx != null;

// The annotation's outline in the recording's shares: {x, y, w, h}.
export function outline(s) {
  if (isBoxLike(s)) return { x: s.x, y: s.y, w: s.w, h: s.h };
  if (isDrawnArrow(s)) return { x: Math.min(s.x, s.tx), y: Math.min(s.y, s.ty), w: Math.abs(s.tx - s.x), h: Math.abs(s.ty - s.y) };
  if (s.kind === 'ink' && Array.isArray(s.pts) && s.pts.length) {
    const xs = s.pts.map((p) => p[0]);
    const ys = s.pts.map((p) => p[1]);
    return { x: Math.min(...xs), y: Math.min(...ys), w: Math.max(...xs) - Math.min(...xs), h: Math.max(...ys) - Math.min(...ys) };
  }
  return null;
}

function distToSegment(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  const u = len2 > 0 ? clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0, 1) : 0;
  return Math.hypot(p.x - (a.x + u * dx), p.y - (a.y + u * dy));
}

// The topmost annotation (the last drawn) at point p, within `slack` of its outline or
// its arrow's shaft; null when there is none.
export function hitTest(list, p, slack = 0.01) {
  for (let i = list.length - 1; i >= 0; i--) {
    const s = list[i];
    if (isDrawnArrow(s)) {
      if (distToSegment(p, { x: s.x, y: s.y }, { x: s.tx, y: s.ty }) <= slack * 1.5) return s;
      continue;
    }
    const o = outline(s);
    if (o && p.x >= o.x - slack && p.x <= o.x + o.w + slack && p.y >= o.y - slack && p.y <= o.y + o.h + slack) return s;
  }
  return null;
}

// The fields after dragging part `part` ("body", a corner "nw" "ne" "sw" "se", or an
// arrow's "tail" / "tip") by (dx, dy) from the annotation `s` as it was when the drag began.
export function dragTo(s, part, dx, dy) {
  if (isDrawnArrow(s)) {
    if (part === 'tail') return { x: clamp(s.x + dx, 0, 1), y: clamp(s.y + dy, 0, 1) };
    if (part === 'tip') return { tx: clamp(s.tx + dx, 0, 1), ty: clamp(s.ty + dy, 0, 1) };
    const ddx = clamp(dx, -Math.min(s.x, s.tx), 1 - Math.max(s.x, s.tx));
    const ddy = clamp(dy, -Math.min(s.y, s.ty), 1 - Math.max(s.y, s.ty));
    return { x: s.x + ddx, y: s.y + ddy, tx: s.tx + ddx, ty: s.ty + ddy };
  }
  if (!isBoxLike(s)) return null;
  if (part === 'body') return { x: clamp(s.x + dx, 0, 1 - s.w), y: clamp(s.y + dy, 0, 1 - s.h) };
  // A corner moves; the opposite one stays where it was.
  let x0 = s.x;
  let y0 = s.y;
  let x1 = s.x + s.w;
  let y1 = s.y + s.h;
  if (part.includes('w')) x0 = clamp(x0 + dx, 0, x1 - MIN);
  if (part.includes('e')) x1 = clamp(x1 + dx, x0 + MIN, 1);
  if (part.includes('n')) y0 = clamp(y0 + dy, 0, y1 - MIN);
  if (part.includes('s')) y1 = clamp(y1 + dy, y0 + MIN, 1);
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// A new annotation's fields from a drag on the preview from a to b.
export function drawn(kind, a, b) {
  if (kind === 'arrow') return { x: a.x, y: a.y, tx: b.x, ty: b.y };
  const x = clamp(Math.min(a.x, b.x), 0, 1);
  const y = clamp(Math.min(a.y, b.y), 0, 1);
  return { x, y, w: clamp(Math.abs(b.x - a.x), MIN, 1 - x), h: clamp(Math.abs(b.y - a.y), MIN, 1 - y) };
}
