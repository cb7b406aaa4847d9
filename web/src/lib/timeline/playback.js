// Playing the edit in the preview: the video element plays the source; at a cut the
// preview jumps to where the film resumes, inside a speed range it plays at that rate.

// Where playback goes from source time t: {t, rate, ended}. A time inside a cut moves
// to the start of the next kept stretch; past the last one playback has ended.
export function nextPlayable(map, t) {
  const plays = map.pieces.filter((p) => p.kind === 'play');
  for (const p of plays) {
    if (t < p.srcStart - 1e-4) return { t: p.srcStart, rate: p.rate, ended: false, jumped: true };
    if (t < p.srcEnd - 1e-4) return { t, rate: p.rate, ended: false, jumped: false };
  }
  const last = plays[plays.length - 1];
  return { t: last ? last.srcEnd : 0, rate: 1, ended: true, jumped: false };
}

// The source time to start playing from: the playhead, or the film's start when the
// playhead sits at (or past) the end.
export function playFrom(map, t) {
  const n = nextPlayable(map, t);
  return n.ended ? nextPlayable(map, 0).t : n.t;
}

// The film frame to show for source time `source` after an edit: `out` while it still
// shows that source frame (on a card: the frame the card holds), else where the edited
// film shows it (a card taken out before it moves the frame earlier).
export function filmTimeAt(map, source, out) {
  if (Number.isFinite(out) && Math.abs(map.toSource(out) - source) < 1e-3) return out;
  return map.toOutput(source);
}

// Where the card `id` begins on the film (output seconds), or null when the film has none.
export function cardStartOf(map, id) {
  const hold = map.pieces.find((p) => p.kind === 'hold' && p.id === id);
  return hold ? hold.outStart : null;
}
