// A start or end typed into the inspector, held to what the item can take: seconds within
// the video (or the card it sits on), the start before the end by at least the item's
// shortest length. What it cannot take is refused, with the range it could: the field
// keeps its value, and nothing is clamped or pushed along (a person's slip never moves the
// other end of the item).
export function timeEntry(text, { which, start, end, limit, shortest }) {
  const raw = String(text ?? '').trim();
  const v = raw === '' ? NaN : Number(raw);
  if (!Number.isFinite(v)) return { refused: 'number' };
  const top = Number.isFinite(limit) && limit > 0 ? limit : Infinity;
  const lo = which === 'start' ? 0 : start + shortest;
  const hi = which === 'start' ? Math.min(end, top) - shortest : top;
  if (v < lo - 1e-9 || v > hi + 1e-9) return { refused: which, lo, hi };
  return { value: v };
}
