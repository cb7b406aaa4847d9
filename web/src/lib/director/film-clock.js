// The director's one clock: every time a prompt gives and every time the model answers is
// a second of the finished film. The run's facts come in source seconds (the scan, the
// game log, the person's notes); they go onto the film through the edit's time map, what
// lies inside a cut left out, and the lines written on the film go back onto the recording
// when they are put into the project (never inside a cut, never past the film).
//
// A run's input carries the edit as `clock` {duration, kept, speeds, holds} (clockArgs of
// the editor's time map); a run without one has no edit and both clocks are the same.
import { buildTimeMap } from '../timeline/time-map.js';

const EPS = 1e-6;
const r3 = (v) => Math.round(v * 1000) / 1000;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// The plain data a time map is built from, to travel with a run's input.
export function clockArgs(map) {
  if (!map || !Array.isArray(map.pieces)) return null;
  return {
    duration: map.duration,
    kept: map.kept,
    speeds: map.speeds ?? [],
    holds: map.pieces.filter((p) => p.kind === 'hold').map((p) => ({ t: p.src, dur: p.outEnd - p.outStart, id: p.id })),
  };
}

const SAME = {
  edited: false,
  length: Infinity,
  isKept: () => true,
  toFilm: (t) => t,
  toSource: (o) => o,
  toSourceEnd: (o) => o,
  seams: () => [],
};

// The clock of a run: {edited, length (film seconds), isKept(src), toFilm(src),
// toSource(film), toSourceEnd(film), seams()}. `input.clock` (clockArgs), else the kept
// ranges of the input; the same clock both ways without either.
export function filmClock(input = {}) {
  const args = input.clock ?? (Array.isArray(input.keepRanges) && input.keepRanges.length ? { duration: input.duration, kept: input.keepRanges } : null);
  if (!args || !(Number(args.duration) > 0)) return SAME;
  return clockOfMap(buildTimeMap(args));
}

// The clock of a time map (the editor's own).
export function clockOfMap(map) {
  if (!map || typeof map.toOutput !== 'function') return SAME;
  const len = map.outputDuration;
  const plays = (map.pieces ?? []).filter((p) => p.kind === 'play');
  const kept = map.kept ?? [];
  const clampFilm = (o) => Math.min(Math.max(0, Number(o) || 0), len);
  return {
    edited: true,
    length: len,
    // A second the film shows, the last one of a kept stretch included.
    isKept: (t) => map.isKept(t) || kept.some(([, b]) => Math.abs(t - b) < EPS),
    toFilm: (t) => map.toOutput(t),
    // Where the film shows `o`: a seam gives the source second after the cut.
    toSource: (o) => map.toSource(clampFilm(o)),
    // Where a stretch of the film ending at `o` ends on the recording: a seam gives the
    // source second before the cut.
    toSourceEnd(o) {
      const x = clampFilm(o);
      for (const p of plays) if (x > p.outStart + EPS && x <= p.outEnd + EPS) return Math.min(p.srcEnd, p.srcStart + (x - p.outStart) * p.rate);
      return map.toSource(x);
    },
    // Every stretch of the recording the film leaves out: where the film jumps and how many
    // source seconds it skips there.
    seams() {
      const out = [];
      let at = 0;
      for (const [s, e] of kept) {
        if (s - at > EPS) out.push({ at: r3(map.toOutput(s)), cutSec: r3(s - at) });
        at = Math.max(at, e);
      }
      if (map.duration - at > EPS) out.push({ at: r3(len), cutSec: r3(map.duration - at) });
      return out;
    },
  };
}

// A source second on the film, or null inside a cut.
export function filmPoint(clock, t) {
  if (!isNum(t)) return null;
  return clock.isKept(t) ? r3(clock.toFilm(t)) : null;
}

// A source stretch [s, e] on the film, or null when none of it is kept.
export function filmSpan(clock, span) {
  if (!Array.isArray(span) || !isNum(span[0]) || !isNum(span[1])) return null;
  const a = clock.toFilm(span[0]);
  const b = clock.toFilm(span[1]);
  if (!(b - a > EPS)) return null;
  return [r3(a), r3(b), ...span.slice(2)];
}

export const filmSpans = (clock, spans) => (Array.isArray(spans) ? spans.map((s) => filmSpan(clock, s)).filter(Boolean) : []);

// Timed records ({t, …} with an optional length `dur` or end `t1`/`end`) on the film: those
// at a second the film leaves out dropped, their lengths measured on the film.
export function filmItems(clock, items) {
  if (!Array.isArray(items)) return [];
  const out = [];
  for (const item of items) {
    if (!item || typeof item !== 'object' || !isNum(item.t)) {
      out.push(item);
      continue;
    }
    const t = filmPoint(clock, item.t);
    if (t == null) continue;
    const moved = { ...item, t };
    if (isNum(item.dur)) moved.dur = r3(Math.max(0, clock.toFilm(item.t + item.dur) - t));
    for (const key of ['t1', 'end']) if (isNum(item[key])) moved[key] = r3(clock.toFilm(item[key]));
    out.push(moved);
  }
  return out;
}

// The game parser's events ({t_ms, dur_ms, …}) on the film.
export function filmLogEvents(clock, events) {
  if (!Array.isArray(events) || !clock.edited) return events ?? [];
  const out = [];
  for (const e of events) {
    const t = filmPoint(clock, (e?.t_ms ?? 0) / 1000);
    if (t == null) continue;
    const moved = { ...e, t_ms: Math.round(t * 1000) };
    if (isNum(e.dur_ms)) moved.dur_ms = Math.round(Math.max(0, clock.toFilm((e.t_ms + e.dur_ms) / 1000) - t) * 1000);
    out.push(moved);
  }
  return out;
}

// Lines written on the film ({tStart, tEnd, …}) placed on the recording: the start where
// the film shows it, the end where the stretch ends (a line that runs over a seam spans
// the cut on the recording and is heard whole on the film).
export function linesOnSource(clock, lines) {
  return (lines ?? []).map((l) => {
    const tStart = clock.toSource(l.tStart);
    const tEnd = Math.max(tStart, clock.toSourceEnd(Math.max(l.tStart, l.tEnd)));
    return { ...l, tStart: r3(tStart), tEnd: r3(tEnd) };
  });
}

// The project's lines (source seconds) on the film.
export function linesOnFilm(clock, lines) {
  return (lines ?? []).map((l) => ({ ...l, tStart: r3(clock.toFilm(l.tStart)), tEnd: r3(clock.toFilm(l.tEnd)) }));
}
