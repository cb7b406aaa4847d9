// A highlight reel made of the open project (create_video with a duration): the length
// asked for, what the reel selection is asked (highlight_reel_select), and the cuts that
// leave only the moments it picked. The selection keeps to what the project still holds:
// a stretch already cut out is never brought back.
import { keptOf } from '../edit-model/core.js';
import { complement, normalizeRanges, totalLength } from '../timeline/ranges.js';

// The reel's length in seconds from create_video's `duration`; null (absent or null) asks
// for the full-length cut. Any other value that is not a length is refused.
export function reelTarget(duration) {
  if (duration == null) return null;
  if (typeof duration !== 'number' || !Number.isFinite(duration) || duration <= 0) {
    throw new Error('duration must be a number of seconds, such as 30 (omit it for a full-length cut).');
  }
  return duration;
}

// The arguments of highlight_reel_select for `doc`: the stretches cut out of the project
// are skipped, the person's marks are preferred, the speed changes count in film seconds,
// and a `range` [start, end] of the source confines the choice to that stretch.
export function reelRequest(doc, targetSecs, range = null) {
  const duration = Number(doc.duration) || 0;
  const cut = duration > 0 ? complement(keptOf(doc), 0, duration) : [];
  const userEvents = [
    ...cut.map(([s, e]) => [s, e - s, 'skip', 1]),
    ...(Array.isArray(doc.marks) ? doc.marks : []).filter((m) => Number.isFinite(m?.t)).map((m) => [m.t, 0, 'pending', 0]),
  ];
  const userSpeedRanges = (Array.isArray(doc.speedRanges) ? doc.speedRanges : []).filter((r) => Array.isArray(r) && r.length >= 3).map(([s, e, v]) => [s, e, v]);
  const window = Array.isArray(range) && range.length === 2 && range.every(Number.isFinite) && range[1] > range[0] ? [range[0], range[1]] : null;
  return { videoPath: doc.sourcePath, targetSecs, userEvents, userSpeedRanges, ...(window ? { srcWindow: window } : {}) };
}

// The del_range ops that leave of `doc` only the reel's `segments` ([start, end] pairs in
// source seconds): each stretch between them that is still kept. A reel that picked
// nothing is refused rather than cutting the whole recording.
export function reelCuts(doc, segments) {
  const duration = Number(doc.duration) || 0;
  const keep = normalizeRanges(segments, 0, duration);
  const kept = keptOf(doc);
  const ops = [];
  for (const [s, e] of complement(keep, 0, duration)) {
    for (const [a, b] of kept) {
      const start = Math.max(s, a);
      const end = Math.min(e, b);
      if (end - start > 1e-3) ops.push({ op: 'del_range', start, end });
    }
  }
  const left = totalLength(kept) - ops.reduce((n, o) => n + o.end - o.start, 0);
  if (left <= 1e-3) throw new Error('The highlight reel found no moments to keep in this recording.');
  return ops;
}
