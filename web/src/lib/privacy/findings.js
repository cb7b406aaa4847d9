// The privacy scan's findings and what one click does with them: cover with a solid
// redaction (keys, passwords, e-mail addresses) or a mosaic (other kinds), or cut the
// stretch. Findings are {kind, preview, time, until, box} in source seconds; a box may be
// [x, y, w, h] or {x, y, w, h}, in pixels of the recording or shares of it.
export const SOLID_KINDS = ['key', 'apikey', 'api_key', 'token', 'password', 'email', 'e-mail', 'secret'];
const PAD = 0.004;

export function findingBox(f, src = { w: 1920, h: 1080 }) {
  const b = f && f.box;
  if (!b) return null;
  let [x, y, w, h] = Array.isArray(b) ? b.map(Number) : [b.x, b.y, b.w ?? b.width, b.h ?? b.height].map(Number);
  if (![x, y, w, h].every(Number.isFinite) || w <= 0 || h <= 0) return null;
  if (x > 1 || y > 1 || w > 1 || h > 1) {
    x /= src.w;
    w /= src.w;
    y /= src.h;
    h /= src.h;
  }
  x = Math.max(0, x - PAD);
  y = Math.max(0, y - PAD);
  return { x, y, w: Math.min(1 - x, w + 2 * PAD), h: Math.min(1 - y, h + 2 * PAD) };
}

export const isSolidKind = (kind) => SOLID_KINDS.some((k) => String(kind || '').toLowerCase().replace(/\s+/g, '').includes(k));

// A finding's stretch: from its time to its `until` (at least a second).
export function findingSpan(f, duration = Infinity) {
  const start = Math.max(0, Number(f.time) || 0);
  const until = Number(f.until);
  const end = Math.min(duration, Number.isFinite(until) && until > start ? until : start + 1);
  return [start, Math.max(end, Math.min(duration, start + 0.1))];
}

export const findingId = (f) => `${f.kind}@${Number(f.time).toFixed(2)}`;

// The op that covers a finding.
export function redactOp(f, { src, duration } = {}) {
  const box = findingBox(f, src);
  if (!box) return null;
  const [start, end] = findingSpan(f, duration);
  return { op: 'add_redact', start, end, ...box, fill: isSolidKind(f.kind) ? 'solid' : 'mosaic', color: '#000000', finding: findingId(f) };
}

// The op that cuts a finding's stretch out.
export function cutOp(f, { duration } = {}) {
  const [start, end] = findingSpan(f, duration);
  return { op: 'del_range', start, end };
}

// Findings with whether a redaction already covers them (by the finding's id).
export function withCover(findings, stickers) {
  const covered = new Set(stickers.filter((s) => s.kind === 'redact' && s.finding).map((s) => s.finding));
  return findings.map((f) => ({ ...f, id: findingId(f), covered: covered.has(findingId(f)) }));
}
