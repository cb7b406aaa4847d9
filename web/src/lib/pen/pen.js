// The pen model: a drawing is a list of items (strokes, shapes, badges, texts). Strokes are
// smoothed as they come in and get a width that thins with speed, like ink; undo takes the
// last item back, redo puts it again; the eraser removes what it touches.

// Smooths raw pointer samples with an exponential follower. `strength` 0 keeps the raw line,
// 0.9 follows slowly. The first and last samples stay where the user put them.
export function smoothPoints(points, strength = 0.5) {
  if (points.length < 3 || strength <= 0) return points.map((p) => ({ ...p }));
  const k = 1 - Math.min(0.95, strength);
  const out = [{ ...points[0] }];
  let x = points[0].x;
  let y = points[0].y;
  for (let i = 1; i < points.length - 1; i++) {
    x += (points[i].x - x) * k;
    y += (points[i].y - y) * k;
    out.push({ ...points[i], x, y });
  }
  out.push({ ...points[points.length - 1] });
  return out;
}

// Width per sample: `base` at rest, down to 45 % of it when the pen moves fast (px per ms).
export function strokeWidths(points, base = 4) {
  const w = [];
  let last = base;
  for (let i = 0; i < points.length; i++) {
    if (i === 0) {
      w.push(base);
      continue;
    }
    const a = points[i - 1];
    const b = points[i];
    const dt = Math.max(1, (b.t ?? 0) - (a.t ?? 0) || 16);
    const speed = Math.hypot(b.x - a.x, b.y - a.y) / dt;
    const target = base * Math.max(0.45, 1 - speed * 0.25);
    last += (target - last) * 0.4;
    w.push(last);
  }
  return w;
}

// Normalised box of a drag from `a` to `b`; `square` (Shift held) makes it equal-sided.
export function dragBox(a, b, square = false) {
  let w = b.x - a.x;
  let h = b.y - a.y;
  if (square) {
    const s = Math.max(Math.abs(w), Math.abs(h));
    w = Math.sign(w || 1) * s;
    h = Math.sign(h || 1) * s;
  }
  return { x: Math.min(a.x, a.x + w), y: Math.min(a.y, a.y + h), width: Math.abs(w), height: Math.abs(h) };
}

// The two barbs of an arrow head at `b` for a shaft from `a` (30° each side).
export function arrowHead(a, b, size = 16) {
  const ang = Math.atan2(b.y - a.y, b.x - a.x);
  const len = Math.min(size, Math.hypot(b.x - a.x, b.y - a.y) * 0.6);
  const barb = (d) => ({ x: b.x - len * Math.cos(ang + d), y: b.y - len * Math.sin(ang + d) });
  return [barb(Math.PI / 6), barb(-Math.PI / 6)];
}

// Distance from p to the segment a–b.
export function segmentDistance(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const l2 = dx * dx + dy * dy;
  const u = l2 ? Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2)) : 0;
  return Math.hypot(p.x - (a.x + u * dx), p.y - (a.y + u * dy));
}

// Whether the eraser at p (radius r) touches the item.
export function touches(item, p, r = 8) {
  const reach = r + (item.width || 4) / 2;
  switch (item.kind) {
    case 'pen':
      if (item.points.length === 1) return Math.hypot(p.x - item.points[0].x, p.y - item.points[0].y) <= reach;
      for (let i = 1; i < item.points.length; i++) if (segmentDistance(p, item.points[i - 1], item.points[i]) <= reach) return true;
      return false;
    case 'line':
    case 'arrow':
      return segmentDistance(p, item.a, item.b) <= reach;
    case 'rect': {
      const { x, y, width, height } = dragBox(item.a, item.b, item.square);
      const c = [{ x, y }, { x: x + width, y }, { x: x + width, y: y + height }, { x, y: y + height }];
      return c.some((q, i) => segmentDistance(p, q, c[(i + 1) % 4]) <= reach);
    }
    case 'ellipse': {
      const { x, y, width, height } = dragBox(item.a, item.b, item.square);
      const rx = width / 2 || 1;
      const ry = height / 2 || 1;
      const nx = (p.x - x - rx) / rx;
      const ny = (p.y - y - ry) / ry;
      const d = Math.hypot(nx, ny);
      return Math.abs(d - 1) * Math.min(rx, ry) <= reach;
    }
    case 'badge':
    case 'text':
      return Math.hypot(p.x - item.a.x, p.y - item.a.y) <= reach + 14;
    default:
      return false;
  }
}

// The drawing: items and the undo/redo history. Plain data, so it can be logged.
export function createDrawing() {
  return { items: [], redo: [], nextBadge: 1 };
}

export function addItem(d, item) {
  const it = item.kind === 'badge' ? { ...item, n: d.nextBadge } : item;
  return { items: [...d.items, it], redo: [], nextBadge: d.nextBadge + (item.kind === 'badge' ? 1 : 0) };
}

export function undo(d) {
  if (!d.items.length) return d;
  const last = d.items[d.items.length - 1];
  return { ...d, items: d.items.slice(0, -1), redo: [...d.redo, last] };
}

export function redo(d) {
  if (!d.redo.length) return d;
  const last = d.redo[d.redo.length - 1];
  return { ...d, items: [...d.items, last], redo: d.redo.slice(0, -1) };
}

export function erase(d, p, r) {
  const keep = d.items.filter((it) => !touches(it, p, r));
  if (keep.length === d.items.length) return d;
  return { ...d, items: keep, redo: [] };
}

export function clear(d) {
  if (!d.items.length) return d;
  return { items: [], redo: [], nextBadge: 1 };
}

// The state the back end records while a recording runs (replayed by the editor).
export function penLogPayload(d, { at, visible, on, board, dpr, org }) {
  return { at, visible, items: d.items, on, board: board || null, dpr, org };
}
