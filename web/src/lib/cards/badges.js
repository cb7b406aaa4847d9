// Numbered step badges on an insert card: circles with a number drawn over the whole
// card at a place given as fractions of its frame. The export draws a card's badges only
// when the card carries a guide-panel colour, so a card with badges always has one.
import { OpError } from '../edit-model/registry.js';

export const BADGE_COLOR = '#ff4d4f';
export const MAX_BADGES = 20;
const HEX = /^#[0-9a-f]{6}$/i;
const clamp = (v, a, b) => Math.min(b, Math.max(a, v));

// One badge record as the export reads it ({x, y, num, color, stroke?}); null when it
// cannot be one.
export function cleanBadge(b, fallbackNum) {
  if (!b || typeof b !== 'object') return null;
  const x = Number(b.x);
  const y = Number(b.y);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  const num = Number.isInteger(Number(b.num)) && Number(b.num) >= 0 ? Number(b.num) : fallbackNum;
  const out = { x: clamp(x, 0, 1), y: clamp(y, 0, 1), num: Math.min(999, num), color: typeof b.color === 'string' && HEX.test(b.color) ? b.color : BADGE_COLOR };
  const stroke = Number(b.stroke);
  if (b.stroke != null && Number.isFinite(stroke) && stroke > 0) out.stroke = clamp(stroke, 0.001, 0.05);
  return out;
}

// The next free number on a card.
export const nextBadgeNum = (badges = []) => badges.reduce((n, b) => Math.max(n, b.num), 0) + 1;

export function installBadges(r) {
  // {op: "set_card_badges", id, badges: [{x, y, num?, color?, stroke?}], panel?: "#rrggbb"}
  r.defineOp('set_card_badges', {
    label: 'Step badges',
    apply(doc, op) {
      const card = doc.inserts.find((c) => String(c.id) === String(op.id));
      if (!card) throw new OpError(`set_card_badges: no insert card with id "${op.id}"`);
      if (!Array.isArray(op.badges)) throw new OpError('set_card_badges: "badges" must be a list of {x, y, num}');
      if (op.badges.length > MAX_BADGES) throw new OpError(`set_card_badges: at most ${MAX_BADGES} badges on a card`);
      const badges = [];
      op.badges.forEach((b, i) => {
        const c = cleanBadge(b, i + 1);
        if (!c) throw new OpError(`set_card_badges: badge ${i + 1} needs numbers x and y (0–1)`);
        badges.push(c);
      });
      const next = { ...card };
      if (badges.length) next.badges = badges;
      else delete next.badges;
      if (op.panel != null) {
        if (typeof op.panel !== 'string' || !HEX.test(op.panel)) throw new OpError('set_card_badges: "panel" is a colour "#rrggbb"');
        next.guidePanel = op.panel;
      }
      doc.inserts = doc.inserts.map((x) => (x === card ? next : x));
      return { id: card.id, badges: badges.length };
    },
  });
}
