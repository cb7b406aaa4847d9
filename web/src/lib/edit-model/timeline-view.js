// What agents read of the open project: `get_timeline` and `get_project_info`. Times are
// source seconds unless a member's name says output.
import { keptOf } from './core.js';
import { cameraBlocks } from './zoom.js';

const r3 = (v) => Math.round(Number(v) * 1000) / 1000;

// `extra`: {playhead, gameEvents: [{t, score, kind, isOpponent, ...}], voiceTakes,
// milestones: the recording's agent milestones as its log query answers them,
// [[t, label, focus, span], ...]}.
export function describeTimeline(model, args = {}, extra = {}) {
  const doc = model.doc;
  const map = model.map();
  const minScore = Number.isFinite(Number(args.gameEventsMinScore)) ? Number(args.gameEventsMinScore) : 40;
  const limit = Number.isFinite(Number(args.gameEventsLimit)) ? Math.max(0, Math.floor(Number(args.gameEventsLimit))) : 300;
  const allEvents = Array.isArray(extra.gameEvents) ? extra.gameEvents : [];
  const always = (e) => /kill|death/i.test(String(e.kind || e.type || ''));
  const gameEvents = allEvents.filter((e) => always(e) || Number(e.score) >= minScore).slice(0, limit);
  const segments = map.segments().map((s) => ({
    start: r3(s.start),
    end: r3(s.end),
    outputStart: r3(s.outputStart),
    outputEnd: r3(s.outputEnd),
  }));
  const keptSec = keptOf(doc).reduce((a, [s, e]) => a + (e - s), 0);
  const out = {
    durationSec: r3(doc.duration),
    outputDurationSec: r3(map.outputDuration),
    keptSec: r3(keptSec),
    segments,
    speedRanges: doc.speedRanges.map(([start, end, speed]) => ({ start: r3(start), end: r3(end), speed })),
    volumeRanges: doc.volumeRanges.map(([start, end, gain]) => ({ start: r3(start), end: r3(end), gain })),
    cursorHiddenRanges: doc.cursorHiddenRanges.map(([start, end]) => ({ start: r3(start), end: r3(end) })),
    subtitles: doc.subtitles.map((c) => ({
      id: c.id,
      start: r3(c.start),
      end: r3(c.end),
      layer: c.layer === 2 ? 'B' : 'A',
      lang: c.layer === 2 ? 'en' : 'zh',
      text: c.text,
      size: c.size,
      x: c.x,
      y: c.y,
      ...(c.insertId ? { insertId: c.insertId } : { outputStart: r3(map.toOutput(c.start)), outputEnd: r3(map.toOutput(c.end)) }),
    })),
    voiceTakes: Array.isArray(extra.voiceTakes) ? extra.voiceTakes : [],
    playhead: r3(extra.playhead || 0),
    title: doc.title,
    events: [
      ...doc.chapters.map((c) => ({ kind: 'chapter', id: c.id, t: r3(c.t), label: c.label })),
      ...doc.marks.map((m) => ({ kind: 'mark', id: m.id, t: r3(m.t), label: m.label, manual: true })),
      ...milestonesOf(extra.milestones),
    ].sort((a, b) => a.t - b.t),
    insertMarkers: doc.inserts.map((c) => ({
      id: c.id,
      t: r3(c.t),
      duration: c.duration,
      path: c.path,
      inOffset: c.inOffset,
      fade: c.fade,
      outputStart: r3((map.pieces.find((p) => p.kind === 'hold' && p.id === c.id) || { outStart: map.toOutput(c.t) }).outStart),
      ...(c.motion ? { motion: c.motion } : {}),
    })),
    highlights: doc.highlights.map((h) => ({ ...h })),
    transitions: doc.transitions.map((t) => ({ id: t.id, t: r3(t.t), style: t.style, dur: t.dur })),
    zoomSegments: zoomBlocks(doc, extra.autoZoom),
    cameraMode: doc.camera.mode,
    gameEvents,
    gameEventsInfo: { total: allEvents.length, threshold: minScore, returned: gameEvents.length },
    export: { ...doc.exportOptions },
    projectToken: model.token,
  };
  const ctx = { map, args, extra };
  for (const part of model.registry.timelineParts) Object.assign(out, part(doc, ctx) || {});
  return out;
}

// The milestones an agent marked while it recorded (mark_milestone), as events.
function milestonesOf(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((m) => Array.isArray(m) && Number.isFinite(Number(m[0])) && typeof m[1] === 'string')
    .map(([t, label]) => ({ kind: 'milestone', t: r3(t), label }));
}

// The zoom blocks the editor shows: the project's own once adopted, else the automatic
// plan of the recording (marked `auto`), none with the camera off.
function zoomBlocks(doc, autoZoom) {
  return cameraBlocks(doc.camera, autoZoom).map((s) => ({ ...s }));
}

export function projectInfo(model, { busy = false } = {}) {
  return {
    sourcePath: model.doc.sourcePath,
    durationSec: r3(model.doc.duration),
    projectPath: model.projectPath || null,
    unsavedWork: model.dirty,
    busy: !!busy,
    projectToken: model.token,
  };
}
