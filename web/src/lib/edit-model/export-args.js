// The export request (`zoom_export_selected`) built from the project document. The
// export renders the pending recording; times go in the base each record is read in:
// cuts, speed, volume and cursor ranges and highlights in source seconds; captions and
// card positions on the edited video before cards; chapters on the finished film;
// dissolve seams at the sum of the kept lengths before them (where the join puts them).
import { buildTimeMap } from '../timeline/time-map.js';
import { cameraKeyframes, cameraBlocks, keyframedCamera, smartCamera, ownZoomRows } from './zoom.js';
import { keptOf } from './core.js';
import { timeMapOf } from './model.js';

const ASPECTS = { '16:9': 16 / 9, '9:16': 9 / 16, '4:3': 4 / 3, '3:4': 3 / 4, '1:1': 1 };

export function aspectRatio(aspect, src = { w: 16, h: 9 }) {
  if (aspect === 'original') return src.w / src.h;
  return ASPECTS[aspect] || 16 / 9;
}

// The film's clock without insert cards: where captions and cards are placed.
export function editedMap(registry, doc) {
  const full = timeMapOf(registry, doc);
  const cards = new Set(doc.inserts.map((c) => c.id));
  const holds = full.pieces.filter((p) => p.kind === 'hold' && !cards.has(p.id)).map((p) => ({ t: p.src, dur: p.outEnd - p.outStart, id: p.id }));
  const speeds = full.pieces.filter((p) => p.kind === 'play' && Math.abs(p.rate - 1) > 1e-9).map((p) => [p.srcStart, p.srcEnd, p.rate]);
  return buildTimeMap({ duration: doc.duration, kept: doc.kept, speeds, holds });
}

// Caption backing as the export reads it.
function textBg(bg) {
  if (bg === true) return { colors: ['#000000'], alphas: [0.55], positions: [0], angle: 0, radius: 0.25 };
  if (!bg || typeof bg !== 'object') return undefined;
  if (Array.isArray(bg.stops) && bg.stops.length) {
    return {
      colors: bg.stops.map((s) => s.color),
      alphas: bg.stops.map((s) => s.opacity),
      positions: bg.stops.map((s) => s.pos),
      angle: Number(bg.angle) || 0,
      radius: Number(bg.radius) || 0,
    };
  }
  return { colors: [bg.color || '#000000'], alphas: [bg.opacity ?? 0.55], positions: [0], angle: Number(bg.angle) || 0, radius: bg.radius ?? 0.25 };
}

function textRecord(c, start, end, font) {
  const rec = {
    start: round(start),
    end: round(end),
    text: c.text,
    font_size: c.size || 40,
    color: c.color || '#ffffff',
    pos_x: c.x ?? 0.5,
    pos_y: c.y ?? 0.88,
    anim_style: c.anim || 'none',
  };
  if (font) rec.font = font;
  if (c.opacity != null) rec.opacity = c.opacity;
  const bg = textBg(c.bg);
  if (bg) rec.bg = { ...bg, ...plateSize(c.text, rec.font_size) };
  const grad = c.grad ? textBg(c.grad) : undefined;
  if (grad) rec.grad = { ...grad, ...plateSize(c.text, rec.font_size) };
  return rec;
}

// The backing plate's size (pixels at 720 lines, as the font size): the text's widest
// line and its lines, with half a line of margin. Wide (CJK) characters count as a full
// em, others as 0.6.
export function plateSize(text, size) {
  const lines = String(text || '').split('\n');
  const em = (line) => [...line].reduce((n, ch) => n + (/[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\uff00-\uff60]/.test(ch) ? 1 : 0.6), 0);
  const widest = Math.max(1, ...lines.map(em));
  return { w: Math.round(widest * size + size), h: Math.round(lines.length * size * 1.3 + size * 0.5) };
}

// Highlight rows: [ms, x, y, dur, slow, zoom, freeze, follow clicks, ease, focus set].
// The slow column reads 0 as normal speed and exactly 1 as half speed.
export function highlightRows(highlights) {
  return highlights.map((h) => [
    Math.round(h.t * 1000),
    h.x ?? 0.5,
    h.y ?? 0.5,
    h.dur,
    h.speed >= 0.999 ? 0 : h.speed,
    h.zoom,
    h.freeze ? 1 : 0,
    0,
    0,
    h.x != null ? 1 : 0,
  ]);
}

// The choices of one export that are not the project's: the export dialog's camera
// (`camera` "auto" | "manual" | "off", `strength`) and cursor (`cursorScale` in percent,
// `smoothCursor`, `clickEffects`) over the project's own. The project is never changed:
// the camera made manual for one export takes the blocks the timeline shows, the plan's
// included, as the person's would be.
export function exportChoices(doc, over = {}, plan = []) {
  let camera = doc.camera;
  const mode = over.camera;
  if ((mode === 'auto' || mode === 'manual' || mode === 'off') && mode !== camera.mode) {
    camera = { ...camera, mode };
    if (mode === 'manual') camera.segments = cameraBlocks(doc.camera, plan).map(({ auto, ...z }) => z);
  }
  if (Number.isFinite(over.strength)) camera = { ...camera, strength: over.strength };
  let cursor = doc.cursor;
  if (Number.isFinite(over.cursorScale)) cursor = { ...cursor, scale: over.cursorScale };
  if (typeof over.smoothCursor === 'boolean') cursor = { ...cursor, smooth: over.smoothCursor };
  let effects = doc.effects;
  if (typeof over.clickEffects === 'boolean') effects = { ...(effects || {}), click: { ...((effects && effects.click) || {}), enabled: over.clickEffects } };
  return { camera, cursor, effects };
}

// `src` {w, h} of the recording; `out` the file name, folder and an agent's overrides;
// `plan` the automatic camera's blocks (drawn beside the person's own ones).
export function exportArgs(registry, doc, { src = { w: 1920, h: 1080 }, fileName, saveDir, over = {}, plan = [] } = {}) {
  const o = { ...doc.exportOptions, ...over };
  const D = doc.duration;
  const args = { aspect: o.aspect || '16:9' };

  // Camera.
  const { camera, cursor, effects } = exportChoices(doc, over, plan);
  args.strength = camera.strength;
  args.userOffset = Math.round(camera.offsetMs);
  args.smartZoom = smartCamera(camera);
  if (keyframedCamera(camera)) {
    const keys = cameraKeyframes(cameraBlocks(camera, plan), { w: src.w, h: src.h, ratio: aspectRatio(args.aspect, src) });
    if (keys.length) args.cameraKeyframes = keys;
  }
  const own = ownZoomRows(camera);
  if (own.length) args.ownZoomBlocks = own;
  if (doc.highlights.length) args.userHighlights = highlightRows(doc.highlights);

  // Cut and timing.
  const kept = keptOf(doc);
  if (doc.kept != null && kept.length) args.trimSegments = kept.map(([a, b]) => [round(a), round(b)]);
  if (doc.speedRanges.length) args.speedRanges = doc.speedRanges.map((r) => r.map(round));
  if (doc.cursorHiddenRanges.length) args.cursorHiddenRanges = doc.cursorHiddenRanges.map((r) => r.map(round));
  if (doc.volumeRanges.length) args.audioGainRanges = doc.volumeRanges.map((r) => r.map(round));
  if (Number(o.fps) > 0) args.targetFps = Math.round(Number(o.fps));
  if (Number(o.resolution) > 0) args.maxHeight = Math.round(Number(o.resolution));

  // Cursor and effects. The document keeps percentages and a switch; the export reads
  // factors and a click-sound style (0 none, 1 the standard click).
  args.compositeCursor = cursor.composite;
  args.smoothCursor = cursor.smooth;
  args.cursorScale = cursor.scale / 100;
  args.clickSound = cursor.clickSound ? 1 : 0;
  args.clickSoundVolume = cursor.clickSoundVolume / 100;
  if (effects) args.effectsOverride = JSON.stringify(effects);

  // A portrait film's framing.
  if (aspectRatio(args.aspect, src) < 1) {
    if (o.layout === 'fill') args.portraitFill = true;
    if (o.layout === 'guide' && (args.aspect === '9:16' || args.aspect === '3:4')) {
      args.guidePanel = '4:3';
      args.guideHasSteps = doc.chapters.length > 0;
    }
  }

  // Canvas.
  if (o.background === 'color' || o.background === 'gradient') {
    args.canvasMode = true;
    args.canvasScale = o.padding / 100;
    args.canvasBgKind = o.background === 'gradient' ? 2 : 0;
    args.canvasBgColor = o.backgroundColor;
    if (o.background === 'gradient') args.canvasBgColor2 = o.backgroundColor2;
  }

  // Captions, title and cards.
  const edited = editedMap(registry, doc);
  const texts = [];
  const onCard = new Map();
  for (const c of doc.subtitles) {
    if (!c.text || !String(c.text).trim()) continue;
    if (c.insertId) {
      if (!onCard.has(c.insertId)) onCard.set(c.insertId, []);
      onCard.get(c.insertId).push(textRecord(c, c.start, c.end, o.font));
      continue;
    }
    const a = edited.toOutput(c.start);
    const b = edited.toOutput(Math.min(c.end, D || c.end));
    if (b - a > 0.01) texts.push(textRecord(c, a, b, o.font));
  }
  if (texts.length) args.userTexts = texts;
  const lastEnd = kept.length ? kept[kept.length - 1][1] : 0;
  if (doc.inserts.length) {
    args.inserts = doc.inserts.map((c) => {
      const rec = {
        image_path: c.path,
        time: round(edited.toOutput(c.t)),
        duration: c.duration,
        in_offset: c.inOffset || 0,
        fade: c.fade || 0,
        fit: c.fit || 'contain',
      };
      if (c.t >= lastEnd - 1e-6) rec.at_end = true;
      if (onCard.has(c.id)) rec.texts = onCard.get(c.id);
      // Step badges are drawn only on a card with a guide-panel colour.
      if (Array.isArray(c.badges) && c.badges.length) {
        rec.guide_panel = c.guidePanel || '#000000';
        rec.badges = c.badges;
      }
      return rec;
    });
  }

  // Seams: a dissolve is made while the parts are joined, found by the sum of the kept
  // lengths before it; the other styles are laid on the film at the same place.
  if (doc.transitions.length && kept.length > 1) {
    const filmAt = new Map();
    let T = 0;
    kept.forEach(([a, b], k) => {
      if (k > 0) filmAt.set(round(a), T);
      T += b - a;
    });
    const list = [];
    for (const tr of doc.transitions) {
      const at = filmAt.get(round(tr.t));
      if (at != null) list.push({ time: round(at), style: tr.style, duration: tr.dur });
    }
    if (list.length) args.transitions = list;
  }

  if (o.chapterBar && doc.chapters.length) {
    const film = timeMapOf(registry, doc);
    const starts = doc.chapters.map((c) => ({ t: film.toOutput(c.t), label: c.label || '' }));
    args.chapterBar = starts.map((c, i) => ({ start: round(c.t), end: round(i + 1 < starts.length ? starts[i + 1].t : film.outputDuration), label: c.label }));
  }

  // Parts registered by panels and the director. Lists two parts both fill (voice-over
  // takes of the sound panel and the narration's takes) add up; other members are set.
  for (const build of registry.exportParts) mergeExportPart(args, build(doc, { edited, src, options: o }) || {});

  // Output.
  if (o.motionBlur) {
    args.motionBlur = true;
    args.motionBlurShutter = o.shutterAngle;
  }
  if (saveDir || o.saveDir) args.saveDir = saveDir || o.saveDir;
  if (fileName || o.fileName) args.fileName = fileName || o.fileName;
  // The editor shows the finished film itself: it asks for the file manager only when told
  // to (an absent field would mean the table's default, the file manager shown).
  args.reveal = over.reveal ?? false;
  return args;
}

// The request a project keeps (serializeProject's `request`): the dialog's request for
// the project's own choices, without where one export goes (folder, name, the file
// manager shown), which the export made from the saved project sets itself.
export function savedRequest(request) {
  const { saveDir, fileName, reveal, ...kept } = request || {};
  return kept;
}

const round = (v) => Math.round(Number(v) * 1000) / 1000;

export function mergeExportPart(args, part) {
  for (const [key, value] of Object.entries(part)) {
    if (Array.isArray(value) && Array.isArray(args[key])) args[key] = args[key].concat(value);
    else args[key] = value;
  }
  return args;
}
