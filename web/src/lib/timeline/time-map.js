// Source time (a position in the recording) and output time (a position in the exported
// film) mapped both ways. The film plays the kept segments in order, each stretch at its
// speed, and holds (insert cards, freeze frames: output time with no source width) that
// sit before the source frame they are anchored to.
import { normalizeRanges, normalizeValuedRanges, clamp } from './ranges.js';

const EPS = 1e-9;

// `kept`: [[start, end]] source seconds (absent: the whole recording); `speeds`:
// [[start, end, speed]]; `holds`: [{t, dur, id?}] source anchor and output length.
export function buildTimeMap({ duration, kept, speeds = [], holds = [] }) {
  const D = Math.max(0, Number(duration) || 0);
  const segs = kept == null ? [[0, D]] : normalizeRanges(kept, 0, D);
  const rates = normalizeValuedRanges(speeds, 0, D, 0.01, 100, 1);
  const anchored = (Array.isArray(holds) ? holds : [])
    .map((h, i) => ({ t: clamp(Number(h.t) || 0, 0, D), dur: Math.max(0, Number(h.dur) || 0), id: h.id ?? i, order: i }))
    .filter((h) => h.dur > 0)
    .sort((a, b) => a.t - b.t || a.order - b.order);

  const pieces = [];
  let out = 0;
  let hi = 0;
  const pushHold = (at) => {
    const h = anchored[hi++];
    pieces.push({ kind: 'hold', src: at, srcStart: at, srcEnd: at, outStart: out, outEnd: out + h.dur, rate: 0, id: h.id });
    out += h.dur;
  };
  for (let k = 0; k < segs.length; k++) {
    const [a, b] = segs[k];
    // Holds anchored in the cut before this segment open it.
    while (hi < anchored.length && anchored[hi].t < a - EPS) pushHold(a);
    const bounds = new Set([a, b]);
    for (const [s, e] of rates) {
      if (s > a && s < b) bounds.add(s);
      if (e > a && e < b) bounds.add(e);
    }
    for (let j = hi; j < anchored.length && anchored[j].t < b - EPS; j++) bounds.add(Math.max(a, anchored[j].t));
    const sorted = [...bounds].sort((x, y) => x - y);
    for (let i = 0; i + 1 < sorted.length; i++) {
      const s = sorted[i];
      const e = sorted[i + 1];
      while (hi < anchored.length && anchored[hi].t < e - EPS) pushHold(s);
      if (e - s <= EPS) continue;
      const rate = rateAt(rates, s);
      const len = (e - s) / rate;
      pieces.push({ kind: 'play', srcStart: s, srcEnd: e, outStart: out, outEnd: out + len, rate, segment: k });
      out += len;
    }
  }
  // Holds after the last kept segment (an end card) close the film.
  const end = segs.length ? segs[segs.length - 1][1] : 0;
  while (hi < anchored.length) pushHold(end);
  return makeMap(D, segs, rates, pieces, out);
}

function rateAt(rates, t) {
  for (const [s, e, v] of rates) if (t >= s - EPS && t < e - EPS) return v;
  return 1;
}

function makeMap(duration, kept, speeds, pieces, outputDuration) {
  const plays = pieces.filter((p) => p.kind === 'play');

  // The output position of source time t: inside a kept stretch its own frame (after any
  // hold anchored there); inside a cut, the seam where the film resumes.
  function toOutput(t) {
    const x = Number(t) || 0;
    for (const p of plays) {
      if (x < p.srcStart - EPS) return p.outStart;
      if (x <= p.srcEnd + EPS && x < p.srcEnd - EPS) return p.outStart + (x - p.srcStart) / p.rate;
    }
    return outputDuration;
  }

  // What the film shows at output time o: {src, kind: "play" | "hold", piece}.
  function locate(o) {
    const x = clamp(Number(o) || 0, 0, outputDuration);
    for (const p of pieces) {
      if (x < p.outEnd - EPS || p === pieces[pieces.length - 1]) {
        if (p.kind === 'hold') return { src: p.src, kind: 'hold', piece: p };
        return { src: clamp(p.srcStart + (x - p.outStart) * p.rate, p.srcStart, p.srcEnd), kind: 'play', piece: p };
      }
    }
    return { src: 0, kind: 'play', piece: null };
  }

  const toSource = (o) => locate(o).src;

  const isKept = (t) => kept.some(([a, b]) => t >= a - EPS && t < b - EPS);

  // Kept segments with their place in the film.
  function segments() {
    return kept.map(([start, end], k) => {
      const own = plays.filter((p) => p.segment === k);
      return {
        start,
        end,
        outputStart: own.length ? own[0].outStart : toOutput(start),
        outputEnd: own.length ? own[own.length - 1].outEnd : toOutput(start),
      };
    });
  }

  // Seams: source times where one kept segment ends and the next begins.
  const seams = () => kept.slice(1).map(([a], k) => ({ before: kept[k][1], after: a, output: toOutput(a) }));

  return { duration, kept, speeds, pieces, outputDuration, toOutput, toSource, locate, isKept, segments, seams };
}
