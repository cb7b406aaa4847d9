// Caption cues: the recogniser's cues as captions, splitting and joining, subtitle files
// written from the project's captions, and the caption operations the timeline's editing
// needs beyond the editor's own (timing, split, merge, one style for a layer).
import { OpError, has } from '../edit-model/registry.js';

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;
const MIN_CUE = 0.2;
export const layerOfText = (text) => (CJK.test(String(text)) ? 1 : 2);

// Recogniser cues {start, end, text} → `add_text` ops (a Chinese line on layer A, others
// on layer B). Empty and reversed cues are left out; cues outside [0, duration] clamp.
export function cuesToOps(cues, duration = Infinity) {
  const ops = [];
  for (const c of Array.isArray(cues) ? cues : []) {
    const text = String((c && c.text) || '').trim();
    const start = Math.max(0, Number(c && c.start));
    const end = Math.min(duration, Number(c && c.end));
    if (!text || !Number.isFinite(start) || !Number.isFinite(end) || end - start < 0.05) continue;
    // A cue the recogniser was unsure of stays marked rough on its caption.
    ops.push({ op: 'add_text', t: start, dur: end - start, [layerOfText(text) === 1 ? 'zh' : 'en']: text, ...(c.rough === true ? { rough: true } : {}) });
  }
  return ops;
}

// Where a cue's text breaks when it is split at `t`: by the share of time, moved to the
// nearest space (or any character for text without spaces).
export function splitText(text, share) {
  const s = String(text);
  const chars = [...s];
  if (chars.length < 2) return [s, s];
  const at = Math.min(chars.length - 1, Math.max(1, Math.round(chars.length * share)));
  if (/\s/.test(s)) {
    let best = -1;
    for (let i = 1; i < chars.length; i++) if (/\s/.test(chars[i]) && (best < 0 || Math.abs(i - at) < Math.abs(best - at))) best = i;
    if (best > 0) return [chars.slice(0, best).join('').trim(), chars.slice(best).join('').trim()];
  }
  return [chars.slice(0, at).join('').trim(), chars.slice(at).join('').trim()];
}

const fmt = (t, sep) => {
  const ms = Math.max(0, Math.round(t * 1000));
  const two = (n) => String(n).padStart(2, '0');
  return `${two(Math.floor(ms / 3600000))}:${two(Math.floor(ms / 60000) % 60)}:${two(Math.floor(ms / 1000) % 60)}${sep}${String(ms % 1000).padStart(3, '0')}`;
};

// Subtitle file text for cues {start, end, text}: "srt", "vtt" or "txt".
export function formatSubtitles(cues, kind = 'srt') {
  const list = [...cues].filter((c) => String(c.text || '').trim() && c.end > c.start).sort((a, b) => a.start - b.start);
  if (kind === 'txt') return list.map((c) => c.text.trim()).join('\n') + (list.length ? '\n' : '');
  if (kind === 'vtt') return 'WEBVTT\n\n' + list.map((c) => `${fmt(c.start, '.')} --> ${fmt(c.end, '.')}\n${c.text.trim()}\n`).join('\n');
  return list.map((c, i) => `${i + 1}\n${fmt(c.start, ',')} --> ${fmt(c.end, ',')}\n${c.text.trim()}\n`).join('\n');
}

export const subtitleKind = (path) => {
  const m = /\.(srt|vtt|txt)$/i.exec(String(path));
  return m ? m[1].toLowerCase() : null;
};

// The captions of one layer (1 = A, 2 = B) on the recording, by time.
export const layerCues = (doc, layer) => doc.subtitles.filter((c) => !c.insertId && c.layer === layer).sort((a, b) => a.start - b.start);

const find = (doc, id, name) => {
  const c = doc.subtitles.find((x) => String(x.id) === String(id));
  if (!c) throw new OpError(`${name}: no caption with id "${id}"`);
  return c;
};

export const CAPTION_STYLE_KEYS = ['size', 'color', 'x', 'y', 'opacity', 'bg', 'anim'];
export const ANIMS = ['none', 'fade', 'pop', 'typewriter', 'rise'];

export function installCaptionOps(r) {
  // Retimes one caption; a caption keeps at least 0.2 s and stays inside the recording
  // (or its card).
  r.defineOp('set_sub_time', {
    label: 'Caption timing',
    apply(doc, op, ctx) {
      const c = find(doc, op.id, 'set_sub_time');
      const limit = c.insertId ? Number((doc.inserts.find((x) => x.id === c.insertId) || {}).duration) || c.end : ctx.duration || Infinity;
      let start = has(op, 'start') ? Number(op.start) : c.start;
      let end = has(op, 'end') ? Number(op.end) : c.end;
      if (!Number.isFinite(start) || !Number.isFinite(end)) throw new OpError('set_sub_time: "start" and "end" must be numbers');
      start = Math.max(0, Math.min(start, limit - MIN_CUE));
      end = Math.min(limit, Math.max(end, start + MIN_CUE));
      doc.subtitles = doc.subtitles.map((x) => (x === c ? { ...c, start, end } : x));
      return { id: c.id, start, end };
    },
  });
  // Splits a caption at `t`: the text divides by time, both halves keep the style.
  r.defineOp('split_sub', {
    label: 'Split caption',
    apply(doc, op, ctx) {
      const c = find(doc, op.id, 'split_sub');
      const t = Number(op.t);
      if (!(t - c.start >= MIN_CUE && c.end - t >= MIN_CUE)) throw new OpError('split_sub: split inside the caption, at least 0.2 s from either end');
      const [a, b] = has(op, 'texts') && Array.isArray(op.texts) ? op.texts.map(String) : splitText(c.text, (t - c.start) / (c.end - c.start));
      const id = ctx.newId('sub');
      doc.subtitles = [...doc.subtitles.filter((x) => x !== c), { ...c, end: t, text: a }, { ...c, id, start: t, text: b }];
      return { ids: [c.id, id], t };
    },
  });
  // Joins captions of one layer into the first: its start, the last one's end, the texts
  // in order.
  r.defineOp('merge_subs', {
    label: 'Merge captions',
    apply(doc, op) {
      if (!Array.isArray(op.ids) || op.ids.length < 2) throw new OpError('merge_subs: give two or more caption ids in "ids"');
      const list = op.ids.map((id) => find(doc, id, 'merge_subs')).sort((a, b) => a.start - b.start);
      if (new Set(list.map((c) => `${c.layer}|${c.insertId || ''}`)).size > 1) throw new OpError('merge_subs: the captions are on different layers');
      const joiner = list.some((c) => CJK.test(c.text)) ? '' : ' ';
      const first = { ...list[0], end: Math.max(...list.map((c) => c.end)), text: list.map((c) => c.text.trim()).join(joiner) };
      const gone = new Set(list.map((c) => c.id));
      doc.subtitles = [...doc.subtitles.filter((x) => !gone.has(x.id)), first];
      return { id: first.id, merged: list.length, start: first.start, end: first.end };
    },
  });
  // One style for every caption of a layer on the recording (the style picker and the
  // caption band): size, colour, position, backing, animation.
  r.defineOp('style_layer', {
    label: 'Caption style',
    apply(doc, op) {
      const layer = op.layer === 2 || op.layer === 'B' ? 2 : 1;
      const patch = {};
      for (const k of CAPTION_STYLE_KEYS) if (has(op, k)) patch[k] = op[k];
      if (has(patch, 'size')) patch.size = Math.min(300, Math.max(8, Number(patch.size) || 40));
      for (const k of ['x', 'y', 'opacity']) if (has(patch, k)) patch[k] = Math.min(1, Math.max(0, Number(patch[k]) || 0));
      if (has(patch, 'color') && !/^#[0-9a-fA-F]{6}$/.test(String(patch.color))) throw new OpError('style_layer: "color" must be "#rrggbb"');
      if (has(patch, 'anim') && !ANIMS.includes(patch.anim)) throw new OpError(`style_layer: "anim" is one of ${ANIMS.join(', ')}`);
      if (!Object.keys(patch).length) throw new OpError('style_layer: nothing to change');
      let n = 0;
      doc.subtitles = doc.subtitles.map((c) => {
        if (c.insertId || c.layer !== layer) return c;
        n += 1;
        const next = { ...c, ...patch };
        if (next.bg === false) delete next.bg;
        return next;
      });
      if (!n) throw new OpError('style_layer: that layer has no captions');
      return { layer, captions: n, changed: Object.keys(patch) };
    },
  });
}

// The caption band: samples of the recording's busy boxes (clicks, UI boxes) as the band
// command takes them, from the cursor log's UI boxes, normalised 0–1.
export function bandSamples(cursorLog, { srcW = 1920, srcH = 1080, limit = 400 } = {}) {
  const boxes = (cursorLog && (cursorLog.ui_boxes || cursorLog.uiBoxes)) || [];
  const out = [];
  for (const b of boxes) {
    const t = Number(b.t ?? b.time);
    const x = Number(b.x);
    const y = Number(b.y);
    const w = Number(b.w ?? b.width);
    const h = Number(b.h ?? b.height);
    if (![t, x, y, w, h].every(Number.isFinite) || w <= 0 || h <= 0) continue;
    const norm = x > 1 || y > 1 || w > 1 || h > 1;
    out.push(norm ? { t, x: x / srcW, y: y / srcH, w: w / srcW, h: h / srcH } : { t, x, y, w, h });
  }
  if (out.length <= limit) return out;
  const step = out.length / limit;
  return Array.from({ length: limit }, (_, i) => out[Math.floor(i * step)]);
}
