// The preview's sound, planned ahead: which pieces of the recording's decoded sound start
// at what time of the audio context, so the film sounds as the play clock plays it. Only a
// stretch played at the film's own pace sounds (one at another rate is silent in the
// preview, as are holds such as cards); the stretch after a cut starts where the one
// before ends on the context's clock, and a stretch crossing from one piece of sound into
// the next goes on in it without a gap. Where the sound stops or starts against silence
// or another part of the recording (a cut) it is faded over a few milliseconds, inside
// the stretch, so nothing clicks and nothing overlaps.
//
// `map` is the film's time map (pieces of kind 'play' or 'hold', as the play clock gets
// it); `sound` is {pieces: [{start, end}]} in recording seconds, contiguous. Film time
// `film` plays at context time `at`; the film moves `speed` times as fast as the wall clock.

const EPS = 1e-6;
const JOIN = 1e-3; // stretches this close in the recording continue each other

const sounds = (p, pace) => p.kind === 'play' && Math.abs(p.rate * pace - 1) < 1e-3;
const continues = (a, b, pace) => !!a && !!b && sounds(a, pace) && sounds(b, pace) && Math.abs(b.srcStart - a.srcEnd) < JOIN && Math.abs(b.outStart - a.outEnd) < JOIN;

// The sound to start for the film between `from` and `to`: [{piece, when, offset, duration,
// film, fadeIn, fadeOut}] in film order, and `next`, the film time the plan reaches (the
// next plan starts there). A piece of sound that starts before `to` is planned whole (to
// the end of its stretch or of the piece), so pieces are never split between plans.
export function planSound({ map, sound, from, to, film, at, speed = 1 }) {
  const pace = Math.max(1, Math.abs(speed || 1));
  const whenOf = (o) => at + (o - film) / pace;
  const items = [];
  let next = to;
  const parts = sound && Array.isArray(sound.pieces) ? sound.pieces : [];
  const list = map && Array.isArray(map.pieces) ? map.pieces : [];
  if (!parts.length || !(to > from)) return { items, next };
  for (let i = 0; i < list.length; i++) {
    const p = list[i];
    if (!sounds(p, pace) || p.outEnd <= from + EPS || p.outStart >= to - EPS) continue;
    const o0 = Math.max(from, p.outStart);
    let src = p.srcStart + (o0 - p.outStart);
    let when = whenOf(o0);
    const fadeIn = o0 <= p.outStart + EPS && !continues(list[i - 1], p, pace);
    const fadeOut = !continues(p, list[i + 1], pace);
    // Piece by piece of sound through the stretch, each starting where the last one ended.
    for (let k = parts.findIndex((q) => q.end > src + EPS); k >= 0 && k < parts.length && src < p.srcEnd - EPS; k++) {
      const q = parts[k];
      const o = p.outStart + (src - p.srcStart);
      if (o >= to - EPS) break;
      const s0 = Math.max(src, q.start);
      const s1 = Math.min(p.srcEnd, q.end);
      if (s1 <= s0 + EPS) continue;
      // A gap in the sound (none where the pieces are contiguous) is silence.
      if (s0 > src + EPS) when = whenOf(p.outStart + (s0 - p.srcStart));
      items.push({
        piece: k,
        when,
        offset: s0 - q.start,
        duration: s1 - s0,
        film: p.outStart + (s0 - p.srcStart),
        fadeIn: fadeIn && s0 <= p.srcStart + EPS,
        fadeOut: fadeOut && s1 >= p.srcEnd - EPS,
      });
      when += (s1 - s0) / pace;
      src = s1;
      next = Math.max(next, p.outStart + (s1 - p.srcStart));
    }
  }
  return { items, next };
}

// The pieces of sound the film needs between `from` and `to` (film seconds), in the order
// it needs them: what to have decoded before it plays.
export function piecesNeeded({ map, sound, from, to, speed = 1 }) {
  const { items } = planSound({ map, sound, from, to, film: 0, at: 0, speed });
  return [...new Set(items.map((it) => it.piece))];
}
