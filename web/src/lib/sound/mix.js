// The sound of the film: the recording's own tracks, the music bed, the voice-over takes
// and the sound-effect cues, as fields and operations of the project and as the export's
// audio arguments. Also the music's ducking envelope the track draws, and silence cuts.
import { OpError, isObj, has } from '../edit-model/registry.js';

export const BED_DEFAULTS = Object.freeze({ path: '', volume: 0.3, fadeIn: 2, fadeOut: 3, duck: true, duration: 0 });
export const MIX_DEFAULTS = Object.freeze({
  muteOriginal: false,
  originalVolume: 100, // %
  sysVolume: 1,
  micVolume: 1,
  fadeIn: 0,
  fadeOut: 0,
  loudnessNorm: false,
  voiceVolume: 1,
  voiceDuck: 12, // dB the recording is lowered by while a voice take plays
});
export const SFX_KINDS = ['whoosh', 'impact', 'thud', 'shutter', 'chime', 'riser', 'drop', 'pop', 'coin', 'levelup', 'glitch', 'typing', 'buzz'];
export const TARGET_LUFS = -16;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const num = (op, k, name) => {
  const v = Number(op[k]);
  if (!Number.isFinite(v) || typeof op[k] === 'boolean') throw new OpError(`${name}: "${k}" must be a number`);
  return v;
};

function patchOf(op, defaults, name, ranges = {}) {
  const patch = {};
  for (const [k, v] of Object.entries(op)) {
    if (k === 'op') continue;
    if (!(k in defaults)) throw new OpError(`${name}: unknown setting "${k}"`);
    if (typeof v !== typeof defaults[k]) throw new OpError(`${name}: "${k}" must be a ${typeof defaults[k]}`);
    patch[k] = ranges[k] ? clamp(v, ...ranges[k]) : v;
  }
  if (!Object.keys(patch).length) throw new OpError(`${name}: nothing to change`);
  return patch;
}

export function installSoundParts(r) {
  r.defineField('mix', { defaults: () => ({ ...MIX_DEFAULTS }), normalize: (v) => ({ ...MIX_DEFAULTS, ...(isObj(v) ? v : {}) }) });
  r.defineField('bed', { defaults: () => null, normalize: (v) => (isObj(v) && typeof v.path === 'string' && v.path ? { ...BED_DEFAULTS, ...v } : null) });
  r.defineField('voiceover', {
    defaults: () => ({ clips: [] }),
    normalize: (v) => {
      const clips = isObj(v) && Array.isArray(v.clips) ? v.clips.filter((c) => isObj(c) && typeof c.path === 'string' && c.dur > 0) : [];
      return { ...(isObj(v) ? v : {}), clips: clips.sort((a, b) => a.t - b.t) };
    },
  });
  r.defineField('sfxCues', { defaults: () => [], normalize: (v) => (Array.isArray(v) ? v.filter((c) => isObj(c) && SFX_KINDS.includes(c.kind)).sort((a, b) => a.t - b.t) : []) });

  r.defineOp('set_mix', {
    label: 'Sound',
    apply(doc, op) {
      const patch = patchOf(op, MIX_DEFAULTS, 'set_mix', {
        originalVolume: [0, 200], sysVolume: [0, 2], micVolume: [0, 2], fadeIn: [0, 10], fadeOut: [0, 10], voiceVolume: [0, 2], voiceDuck: [0, 40],
      });
      doc.mix = { ...doc.mix, ...patch };
      return patch;
    },
  });
  r.defineOp('set_bed', {
    label: 'Music',
    apply(doc, op) {
      if (op.path === '' || op.remove === true) {
        if (!doc.bed) throw new OpError('set_bed: there is no music to remove');
        doc.bed = null;
        return { removed: true };
      }
      const base = doc.bed || { ...BED_DEFAULTS };
      const { remove: _r, ...rest } = op;
      const patch = patchOf(rest, BED_DEFAULTS, 'set_bed', { volume: [0, 2], fadeIn: [0, 10], fadeOut: [0, 10], duration: [0, 36000] });
      const next = { ...base, ...patch };
      if (!next.path) throw new OpError('set_bed: "path" is required — the music file');
      doc.bed = next;
      return patch;
    },
  });
  r.defineOp('add_voice_clip', {
    label: 'Voice-over',
    apply(doc, op, ctx) {
      if (typeof op.path !== 'string' || !op.path) throw new OpError('add_voice_clip: "path" is required');
      const dur = num(op, 'dur', 'add_voice_clip');
      if (!(dur > 0)) throw new OpError('add_voice_clip: "dur" must be positive');
      const t = clamp(num(op, 't', 'add_voice_clip'), 0, ctx.duration || Infinity);
      const clip = { id: has(op, 'id') ? String(op.id) : ctx.newId('vo'), path: op.path, t, offset: Math.max(0, Number(op.offset) || 0), dur, gain: clamp(Number(op.gain ?? 1), 0, 2), track: Number(op.track) || 1 };
      for (const k of ['cueId', 'inputLufs', 'outputLufs', 'source']) if (has(op, k)) clip[k] = op[k];
      if (doc.voiceover.clips.some((c) => c.id === clip.id)) throw new OpError(`add_voice_clip: a clip "${clip.id}" exists already`);
      doc.voiceover = { ...doc.voiceover, clips: [...doc.voiceover.clips, clip] };
      return { id: clip.id, t, dur };
    },
  });
  r.defineOp('set_voice_clip', {
    label: 'Voice-over',
    apply(doc, op, ctx) {
      const c = doc.voiceover.clips.find((x) => x.id === op.id);
      if (!c) throw new OpError(`set_voice_clip: no voice clip "${op.id}"`);
      const next = { ...c };
      if (has(op, 't')) next.t = clamp(num(op, 't', 'set_voice_clip'), 0, ctx.duration || Infinity);
      if (has(op, 'gain')) next.gain = clamp(num(op, 'gain', 'set_voice_clip'), 0, 2);
      if (has(op, 'dur')) next.dur = Math.max(0.05, num(op, 'dur', 'set_voice_clip'));
      if (has(op, 'path')) next.path = String(op.path);
      for (const k of ['inputLufs', 'outputLufs']) if (has(op, k)) next[k] = Number(op[k]);
      doc.voiceover = { ...doc.voiceover, clips: doc.voiceover.clips.map((x) => (x === c ? next : x)) };
      return { id: c.id };
    },
  });
  r.defineOp('del_voice_clip', {
    label: 'Delete voice-over',
    apply(doc, op) {
      const c = doc.voiceover.clips.find((x) => x.id === op.id);
      if (!c) throw new OpError(`del_voice_clip: no voice clip "${op.id}"`);
      doc.voiceover = { ...doc.voiceover, clips: doc.voiceover.clips.filter((x) => x !== c) };
      return { id: c.id, path: c.path };
    },
  });
  r.defineOp('add_sfx', {
    label: 'Sound effect',
    apply(doc, op, ctx) {
      if (!SFX_KINDS.includes(op.kind)) throw new OpError(`add_sfx: "kind" is one of ${SFX_KINDS.join(', ')}`);
      const cue = { id: ctx.newId('sfx'), kind: op.kind, t: clamp(num(op, 't', 'add_sfx'), 0, ctx.duration || Infinity), variant: Math.max(0, Math.floor(Number(op.variant) || 0)), gain: clamp(Number(op.gain ?? 0), -30, 12) };
      doc.sfxCues = [...doc.sfxCues, cue];
      return { id: cue.id, t: cue.t, kind: cue.kind };
    },
  });
  r.defineOp('del_sfx', {
    label: 'Delete sound effect',
    apply(doc, op) {
      const c = doc.sfxCues.find((x) => x.id === op.id);
      if (!c) throw new OpError(`del_sfx: no sound effect "${op.id}"`);
      doc.sfxCues = doc.sfxCues.filter((x) => x !== c);
      return { id: c.id };
    },
  });

  r.defineTimelinePart((doc, { map }) => ({
    voiceTakes: doc.voiceover.clips.map((c) => ({ id: c.id, path: c.path, t: c.t, dur: c.dur, track: c.track, outputStart: round(map.toOutput(c.t)), ...(c.cueId ? { cueId: c.cueId } : {}) })),
    music: doc.bed ? { path: doc.bed.path, volume: doc.bed.volume, duck: doc.bed.duck, fadeIn: doc.bed.fadeIn, fadeOut: doc.bed.fadeOut } : null,
    sfx: doc.sfxCues.map((c) => ({ id: c.id, kind: c.kind, t: c.t, outputT: round(map.toOutput(c.t)) })),
    mix: { ...doc.mix },
  }));

  r.defineExportPart((doc, { edited }) => exportSound(doc, edited));
}

const round = (v) => Math.round(Number(v) * 1000) / 1000;

// The voice track an agent's `track` names: one the project's takes are on, or the one
// after the last, so the numbering has no gap; left out, the first. Anything else is
// refused in the words of the tool that was called (`name`).
export function voiceTrackOf(doc, track, name) {
  if (track == null) return 1;
  const last = doc.voiceover.clips.reduce((n, c) => (Number.isInteger(c.track) && c.track > n ? c.track : n), 1);
  if (!Number.isInteger(track) || track < 1 || track > last + 1) throw new Error(`${name}: track is a whole number from 1 to ${last + 1}`);
  return track;
}

// The export's audio arguments. Voice-over takes and effect cues sit on the edited film
// (as captions do); a take starting in a cut stretch starts where the film resumes.
export function exportSound(doc, edited) {
  const m = doc.mix;
  const out = {};
  if (m.muteOriginal) out.muteOriginal = true;
  if (m.originalVolume !== 100) out.originalVolume = m.originalVolume / 100; // a factor, as the export reads it
  if (m.sysVolume !== 1) out.trackSysVolume = m.sysVolume;
  if (m.micVolume !== 1) out.trackMicVolume = m.micVolume;
  if (m.fadeIn > 0) out.audioFadeIn = m.fadeIn;
  if (m.fadeOut > 0) out.audioFadeOut = m.fadeOut;
  // Always sent: the export levels the sound when the flag is left out.
  out.loudnessNorm = m.loudnessNorm === true;
  if (m.voiceDuck !== MIX_DEFAULTS.voiceDuck) out.voiceDuckDb = m.voiceDuck;
  if (doc.bed && doc.bed.path) {
    out.bgmPath = doc.bed.path;
    out.bgmVolume = doc.bed.volume;
    out.bgmFadeIn = doc.bed.fadeIn;
    out.bgmFadeOut = doc.bed.fadeOut;
    out.bgmDuck = !!doc.bed.duck;
  }
  if (doc.voiceover.clips.length) {
    out.voiceoverClips = doc.voiceover.clips.map((c) => [c.path, round(edited.toOutput(c.t)), round(c.offset || 0), round(c.dur), c.gain ?? 1]);
    if (m.voiceVolume !== 1) out.voiceoverVolume = m.voiceVolume;
  }
  // A cue's gain is kept in dB (-30..12); the export multiplies the effect by a factor.
  if (doc.sfxCues.length) out.sfxCues = doc.sfxCues.map((c) => ({ kind: c.kind, variant: c.variant || 0, film: round(edited.toOutput(c.t)), gain: round(10 ** ((c.gain || 0) / 20)) }));
  return out;
}

// The music's level over time as the track draws it: `level` where nobody speaks,
// `level * duck` under each voice range, ramps of `attack`/`release` seconds, and the
// fades at both ends. Returns points [t, gain] in order.
export function duckEnvelope({ duration, level = 0.3, voice = [], duck = 0.35, attack = 0.12, release = 0.5, fadeIn = 0, fadeOut = 0 }) {
  if (!(duration > 0)) return [];
  const ranges = [...voice].map(([a, b]) => [Math.max(0, a), Math.min(duration, b)]).filter(([a, b]) => b > a).sort((x, y) => x[0] - y[0]);
  const merged = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last && r[0] <= last[1] + attack + release) last[1] = Math.max(last[1], r[1]);
    else merged.push([...r]);
  }
  const pts = [[0, level]];
  for (const [a, b] of merged) {
    pts.push([Math.max(0, a - attack), level], [a, level * duck], [b, level * duck], [Math.min(duration, b + release), level]);
  }
  pts.push([duration, level]);
  const fade = (t) => {
    let g = 1;
    if (fadeIn > 0 && t < fadeIn) g = Math.min(g, t / fadeIn);
    if (fadeOut > 0 && t > duration - fadeOut) g = Math.min(g, (duration - t) / fadeOut);
    return Math.max(0, g);
  };
  const times = [...new Set([...pts.map((p) => p[0]), ...(fadeIn > 0 ? [Math.min(fadeIn, duration)] : []), ...(fadeOut > 0 ? [Math.max(0, duration - fadeOut)] : [])])].sort((x, y) => x - y);
  return times.map((t) => [t, round(valueAt(pts, t) * fade(t))]);
}

function valueAt(pts, t) {
  // the lowest value of the points at the same time wins (a duck that starts at 0)
  let v = null;
  for (let i = 0; i < pts.length; i++) {
    if (pts[i][0] === t) v = v == null ? pts[i][1] : Math.min(v, pts[i][1]);
  }
  if (v != null) return v;
  for (let i = 1; i < pts.length; i++) {
    const [t0, v0] = pts[i - 1];
    const [t1, v1] = pts[i];
    if (t >= t0 && t <= t1) return t1 > t0 ? v0 + ((v1 - v0) * (t - t0)) / (t1 - t0) : v1;
  }
  return pts[pts.length - 1][1];
}

// Silence from `detect_silence` ([[start, end]] or [{start, end}]) as plain pairs.
export const silenceRanges = (found) =>
  (Array.isArray(found) ? found : [])
    .map((r) => (Array.isArray(r) ? [Number(r[0]), Number(r[1])] : [Number(r && r.start), Number(r && r.end)]))
    .filter(([a, b]) => Number.isFinite(a) && Number.isFinite(b) && b > a);

// Voice-over takes to loudness-match: ids (all when none are named) that have no
// output loudness yet at the target.
export function takesToMatch(clips, ids) {
  const want = Array.isArray(ids) && ids.length ? new Set(ids.map(String)) : null;
  return clips.filter((c) => !want || want.has(String(c.id)));
}

// Levels the voice takes of `ids` (every one when none are named): the voice-over clips
// and the narration lines' takes. `normalize(path)` answers {path, duration, inputLufs,
// outputLufs} for a levelled copy of the file (voiceover_normalize_take). A file several
// narration lines play parts of is levelled once; the level measured over the whole file
// is only said of a take that is the whole file. One undo step.
export async function matchLoudness(m, ids, normalize, onProgress = () => {}) {
  const clips = takesToMatch(m.doc.voiceover.clips, ids);
  const want = Array.isArray(ids) && ids.length ? new Set(ids.map(String)) : null;
  const lines = (m.doc.narration?.lines ?? []).filter((l) => l.take && (!want || want.has(String(l.id))));
  const paths = [...new Set(lines.map((l) => l.take.path))];
  const total = clips.length + paths.length;
  const out = [];
  const ops = [];
  let done = 0;
  const step = () => onProgress((++done / total) * 100);
  // A take the normaliser refuses (a near-silent one) is named with the reason; the others
  // are still matched.
  const attempt = async (path) => {
    try {
      return { r: await normalize(path) };
    } catch (e) {
      return { error: e?.message ?? String(e) };
    }
  };
  for (const c of clips) {
    const { r, error } = await attempt(c.path);
    if (error) {
      out.push({ id: c.id, before: c.outputLufs ?? null, after: null, path: c.path, error });
      step();
      continue;
    }
    ops.push({ op: 'set_voice_clip', id: c.id, path: r.path || c.path, inputLufs: r.inputLufs, outputLufs: r.outputLufs, ...(Number(r.duration) > 0 ? { dur: Number(r.duration) } : {}) });
    out.push({ id: c.id, before: r.inputLufs ?? null, after: r.outputLufs ?? null, path: r.path || c.path });
    step();
  }
  for (const path of paths) {
    const { r, error } = await attempt(path);
    if (error) {
      for (const l of lines.filter((x) => x.take.path === path)) out.push({ id: l.id, before: l.take.lufs ?? null, after: null, path, error });
      step();
      continue;
    }
    for (const l of lines.filter((x) => x.take.path === path)) {
      const whole = !(l.take.inOffset > 0) && lines.filter((x) => x.take.path === path).length === 1;
      const take = { ...l.take, path: r.path || path };
      if (whole && Number.isFinite(r.outputLufs)) take.lufs = r.outputLufs;
      else delete take.lufs;
      ops.push({ op: 'set_narration_take', id: l.id, take });
      out.push({ id: l.id, before: whole ? r.inputLufs ?? null : l.take.lufs ?? null, after: whole ? r.outputLufs ?? null : null, path: take.path });
    }
    step();
  }
  if (ops.length) m.apply(ops, { label: 'Match loudness' });
  return { target: TARGET_LUFS, clips: out };
}

// Where the film's own sound reads as speech, so that the music gives way, as the
// export's ducking hears it (src/global_mux/speech_duck.h): the level over 0.03 in
// stretches [start, end] (the recording's seconds, from its peaks, `get_audio_peaks`) of
// at least `minLength` s once gaps under `bridge` s are joined; a short beep or click is
// no speech.
export function loudRanges(peaks, { threshold = 0.03, bridge = 0.3, minLength = 0.5 } = {}) {
  const level = peaks && Array.isArray(peaks.rms) && peaks.rms.length ? peaks.rms : peaks && Array.isArray(peaks.peak) ? peaks.peak : [];
  if (!level.length || !(peaks.span > 0)) return [];
  const per = peaks.span / level.length;
  const start = Number(peaks.start) || 0;
  const out = [];
  level.forEach((v, i) => {
    if (!(v > threshold)) return;
    const a = start + i * per;
    const last = out[out.length - 1];
    if (last && a - last[1] <= bridge) last[1] = a + per;
    else out.push([a, a + per]);
  });
  return out.filter(([a, b]) => b - a >= minLength - 1e-9);
}
