// A card on the timeline: its bar (the card holds the film at its anchor, so the bar is
// only a handle: its length stands for the card, at most 2 s) and where a drag of it lands.
// A drag snaps like the other blocks (either edge of the bar to the playhead, clicks, cut
// edges, zoom blocks, other cards and marks) and stays inside the recording.
import { snapMove } from './snap.js';
import { clamp } from './ranges.js';

export const CARD_BAR_MIN = 0.3;
export const CARD_BAR_MAX = 2;

export function cardBar(card) {
  const len = clamp(Number(card.duration) || 0, CARD_BAR_MIN, CARD_BAR_MAX);
  return { id: card.id, start: card.t, end: card.t + len };
}

// The anchor of card `card` dragged by `dt` seconds: `points` the snap candidates (without
// the card's own edges), `threshold` in seconds, `duration` the recording's length.
export function draggedCardTime(card, dt, { points = [], threshold = 0, duration = Infinity } = {}) {
  const bar = cardBar(card);
  const snapped = snapMove(bar.start + dt, bar.end + dt, points, threshold);
  const D = duration > 0 ? duration : Infinity;
  return { t: clamp(snapped.start, 0, D), target: snapped.target };
}
