// The problems of a cut that the timeline alone shows (no file needed): what agents get
// from `review_cut`. Times are source seconds; each problem says what is wrong and what
// to do about it.
import { keptOf } from './core.js';

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;

// Readable speed: characters per second a viewer can follow.
const readingLimit = (text, lang) => (lang === 'zh' || CJK.test(text) ? 9 : 20);

export function reviewCut(doc, map, { deliveryLanguage = '', targetDurationSec = null, requireCaptions = false, requireVoiceover = false, voiceTakes = [] } = {}) {
  const problems = [];
  const add = (kind, t, text, fix) => problems.push({ kind, t: Math.round(t * 1000) / 1000, text, ...(fix ? { fix } : {}) });
  const kept = keptOf(doc);
  const caps = doc.subtitles.filter((c) => !c.insertId && String(c.text || '').trim());
  const want = deliveryLanguage === 'zh' ? 1 : deliveryLanguage === 'en' ? 2 : null;

  for (const c of caps) {
    const shown = kept.reduce((n, [a, b]) => n + Math.max(0, Math.min(b, c.end) - Math.max(a, c.start)), 0);
    if (shown <= 0.01) {
      add('caption_cut', c.start, `Caption ${c.id} lies entirely in a cut and never shows.`, { op: 'del_text', id: c.id });
      continue;
    }
    const secs = map.toOutput(c.end) - map.toOutput(c.start);
    const chars = String(c.text).replace(/\s+/g, '').length;
    const limit = readingLimit(c.text, c.layer === 1 ? 'zh' : 'en');
    if (secs > 0 && chars / secs > limit) add('reading_speed', c.start, `Caption ${c.id} asks for ${(chars / secs).toFixed(1)} characters a second (at most ${limit} read comfortably).`, { op: 'edit_sub', id: c.id });
    if ((c.size || 40) < 24) add('caption_size', c.start, `Caption ${c.id} is ${c.size}px: too small to read on a phone.`, { op: 'edit_sub', id: c.id, size: 36 });
    if ((c.y ?? 0.88) > 0.93) add('bottom_strip', c.start, `Caption ${c.id} sits in the bottom strip that players cover with their controls.`, { op: 'edit_sub', id: c.id, y: 0.86 });
    if (want && c.layer !== want && !caps.some((o) => o.layer === want && o.start < c.end && c.start < o.end)) {
      add('language', c.start, `Caption ${c.id} has no ${deliveryLanguage} line beside it.`);
    }
  }
  for (const layer of [1, 2]) {
    const list = caps.filter((c) => c.layer === layer).sort((x, y) => x.start - y.start);
    for (let i = 1; i < list.length; i++) {
      if (list[i].start < list[i - 1].end - 0.05) add('overlap', list[i].start, `Captions ${list[i - 1].id} and ${list[i].id} overlap on layer ${layer === 1 ? 'A' : 'B'}.`);
    }
  }
  for (const [a, b] of kept) {
    if (b - a < 0.6 && kept.length > 1) add('flash_cut', a, `A kept stretch of ${(b - a).toFixed(2)} s flashes by.`, { op: 'del_range', start: a, end: b });
    if (requireCaptions && !caps.some((c) => c.start < b && a < c.end) && b - a >= 3) add('no_captions', a, `The stretch ${a.toFixed(1)}–${b.toFixed(1)} s has no captions.`);
  }
  if (requireVoiceover && !voiceTakes.length) add('no_voiceover', 0, 'The cut has no voice-over.');
  const takes = [...voiceTakes].sort((x, y) => x.start - y.start);
  for (let i = 1; i < takes.length; i++) if (takes[i].start < takes[i - 1].end - 0.05 && takes[i].track === takes[i - 1].track) add('voice_collision', takes[i].start, `Voice takes ${takes[i - 1].id} and ${takes[i].id} talk over each other.`);
  if (Array.isArray(targetDurationSec) && targetDurationSec.length === 2) {
    const [lo, hi] = targetDurationSec.map(Number);
    const len = map.outputDuration;
    if (Number.isFinite(lo) && len < lo) add('too_short', 0, `The film is ${len.toFixed(1)} s, shorter than the ${lo} s asked for.`);
    if (Number.isFinite(hi) && len > hi) add('too_long', 0, `The film is ${len.toFixed(1)} s, longer than the ${hi} s asked for.`);
  }
  return { problems: problems.sort((x, y) => x.t - y.t), outputDurationSec: Math.round(map.outputDuration * 1000) / 1000 };
}

// Silent stretches to remove, each shrunk by `pad` at both ends so breaths stay, only
// where they fall in kept footage. A silence that reaches within `edge` of the start or
// end of a kept stretch (the film's start and end, a seam) is removed up to that edge:
// no speech lies there to keep a breath for, and the sliver left would flash by.
export function silenceCuts(ranges, kept, { pad = 0.15, minLen = 0.3, edge = 0.3 } = {}) {
  const out = [];
  for (const r of Array.isArray(ranges) ? ranges : []) {
    const start = Number(Array.isArray(r) ? r[0] : r.start);
    const end = Number(Array.isArray(r) ? r[1] : r.end);
    if (!(end - start - 2 * pad >= minLen)) continue;
    for (const [a, b] of kept) {
      const x = start <= a + edge ? a : Math.max(a, start + pad);
      const y = end >= b - edge ? b : Math.min(b, end - pad);
      if (y - x >= minLen) out.push([x, y]);
    }
  }
  return out;
}
