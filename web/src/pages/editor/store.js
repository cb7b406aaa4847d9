// The editor window's store. Its heart is the edit model (the project document and its
// operations with one undo stack); the signals here say what the components show: the
// recording's media, the playhead, the selection, the timeline's view, the export.
// Components read the signals and change things only through the actions.
import { computed, effect } from '@preact/signals';
import { createStore } from '../../kit/store.js';
import { coreRegistry, keptOf } from '../../lib/edit-model/core.js';
import { snapPoints } from '../../lib/timeline/snap.js';
import { cardBar } from '../../lib/timeline/card-drag.js';
import { idleHold } from '../../lib/timeline/idle-hold.js';
import { createEditModel } from '../../lib/edit-model/model.js';
import { cameraBlocks, zoomEditOps } from '../../lib/edit-model/zoom.js';
import { sourceTime } from '../../lib/film/cursor.js';
import { fitView, clampView, zoomAt, follow } from '../../lib/timeline/view.js';
import { stepFrames, stepSeconds } from '../../lib/timeline/view.js';
import { plugins } from './plugins.js';

export const registry = coreRegistry();
plugins.installInto(registry);

const emptyMedia = () => ({
  video: '', // the original recording (what the export renders)
  previewPath: '', // what the preview plays: the recording, its proxy or a transcoded copy
  scrubPath: '', // the scrub proxy (small, a key frame every few frames) once it is built
  srcW: 1920,
  srcH: 1080,
  fps: 30,
  logPath: '',
  clicks: [],
  peaks: null,
  keyEvents: [],
  liveMarks: [],
  cursorLog: null,
  proxy: { state: 'none', pct: 0, error: '' }, // tries: the failed builds; dismissed: its banner put away
  proxyKnown: false, // whether the preview keeps the recording (no smooth-playback copy is coming) or plays its copy
  plan: { state: 'idle', segments: [], preview: null, error: '', key: '' }, // key: what the plan was made for
  fxonly: false,
  stitch: null, // {done, total, name, phase}
  tracks: null, // {for: the previewPath they are for, picture: its copy without sound | null, sound: {rate, channels, duration, pieces} | null}
});

// Whether two media values are equal, a plain object by its own fields.
function sameShallow(x, y) {
  if (x === y) return true;
  if (!x || !y || typeof x !== 'object' || typeof y !== 'object' || Array.isArray(x) || Array.isArray(y)) return false;
  const kx = Object.keys(x);
  return kx.length === Object.keys(y).length && kx.every((k) => x[k] === y[k]);
}

// The items a selection of each kind picks among.
const itemsOf = {
  zoom: () => zoomSegments(),
  caption: (doc) => doc.subtitles || [],
  annotation: (doc) => doc.stickers || [],
  card: (doc) => doc.inserts || [],
};

export const editor = createStore(
  {
    rev: 0, // bumps whenever the model changes
    phase: 'empty', // empty | opening | ready | error
    openError: null,
    openingName: '',
    route: { kind: 'empty' },
    media: emptyMedia(),
    playhead: 0, // source seconds: where the timeline's playhead stands
    filmTime: 0, // output seconds: the film's frame the preview shows (a card has no source width)
    playing: false,
    shuttle: 0,
    scrubbing: false, // a scrub is under way: the preview shows the scrub proxy
    scrubHeld: false, // the preview has its scrub proxy loaded: a scrub is likely (lib/timeline/idle-hold.js)
    previewHeld: true, // the preview's full picture has its file loaded: the editor is in use (lib/timeline/idle-hold.js)
    selection: null, // {kind: 'zoom'|'caption'|'annotation'|'card', id} | {kind: 'clip'|'cut'|'range', start, end}
    view: fitView(0, 1000),
    dialog: null, // 'export' | 'keys' | null
    proxyPct: 0, // the smooth preview's build while media.proxy.state is 'building', in whole percents
    exportJob: { state: 'idle', percent: 0, stage: '', warnings: [], path: '', error: '', agent: false, startedAt: 0 },
    lastExport: null, // {state, path}
    lastFilm: '', // the film the last completed export of the project wrote (a later cancel or failure keeps it)
    saving: false,
    autosavedPath: '', // the recovery file that holds the unsaved work, once one is written
    filmCheck: null, // the film check's last report {when, issues, doc}: blocking issues stop the export
    recovery: null, // {path, own, doc, projectPath, base}: a recovery file with work nowhere else, or {project}
    hidden: false,
    gpu: null,
    busy: false,
    notice: null, // {key, params, kind}
  },
  (s, { batch }) => {
    let model = null;
    let unsub = null;

    const actions = {
      model: () => model,
      // A freshly opened project replaces the model (and its undo stack).
      setModel(m) {
        if (unsub) unsub();
        model = m;
        unsub = m
          ? m.subscribe(() => {
              s.rev.value += 1;
              actions.changed?.();
            })
          : null;
        batch(() => {
          s.rev.value += 1;
          s.selection.value = null;
          s.playhead.value = 0;
          s.filmTime.value = 0;
          s.view.value = fitView(m ? m.doc.duration : 0, s.view.value.width);
          // The last export belongs to the project it was made of.
          if (s.exportJob.value.state !== 'running') {
            s.exportJob.value = { state: 'idle', percent: 0, stage: '', warnings: [], path: '', error: '', agent: false, startedAt: 0 };
            s.lastExport.value = null;
            s.lastFilm.value = '';
          }
        });
        actions.changed?.();
      },
      newModel(doc, projectPath = null, savedDoc = null) {
        actions.setModel(createEditModel({ registry, doc, projectPath, savedDoc }));
        return model;
      },
      // Every change of the project goes through here (timeline, inspector, keys).
      apply(ops, opts = {}) {
        if (!model) return { applied: [], rejected: [], changed: false };
        return model.apply(ops, opts);
      },
      seal: () => model && model.seal(),
      // What a drag on the timeline snaps to (the plug-ins' tracks ask here).
      snapCandidates: (excludeId) => snapCandidates(excludeId),
      // One field of the media as a signal of its own (see mediaPart).
      mediaPart: (key) => mediaPart(key),
      undo() {
        if (model && model.undo()) actions.keepSelection();
      },
      redo() {
        if (model && model.redo()) actions.keepSelection();
      },
      // A selected item (zoom block, caption, annotation) that an undo removed is no longer
      // selected.
      keepSelection() {
        const sel = s.selection.value;
        const items = sel && model ? itemsOf[sel.kind]?.(model.doc) : null;
        if (items && !items.some((x) => x.id === sel.id)) s.selection.value = null;
      },
      select(sel) {
        s.selection.value = sel;
      },
      // The Delete key: the selected item removed (a stretch cut), then nothing selected.
      deleteSelection() {
        const sel = s.selection.value;
        if (!model || !sel) return;
        const ops = {
          zoom: () => zoomOps([{ op: 'zoom_del', id: sel.id }]),
          clip: () => [{ op: 'del_range', start: sel.start, end: sel.end }],
          range: () => [{ op: 'del_range', start: sel.start, end: sel.end }],
          caption: () => [{ op: 'del_text', id: sel.id }],
          annotation: () => [{ op: 'del_sticker', id: sel.id }],
          card: () => [{ op: 'del_insert', id: sel.id }],
        }[sel.kind]?.();
        if (ops) actions.apply(ops);
        s.selection.value = null;
      },
      setMedia(patch) {
        // A patch that changes nothing (the same state told twice) redraws nothing.
        const cur = s.media.value;
        if (Object.keys(patch).every((k) => sameShallow(cur[k], patch[k]))) return;
        batch(() => {
          if (patch.proxy) s.proxyPct.value = Math.floor(Number(patch.proxy.pct) || 0);
          s.media.value = { ...s.media.value, ...patch };
        });
      },
      // A step of the smooth preview's build: the editor's media change only when the build
      // starts; each step after that is the progress line's alone.
      proxyProgress(pct) {
        if (s.media.value.proxy.state !== 'building') s.media.value = { ...s.media.value, proxy: { state: 'building', pct, error: '' } };
        s.proxyPct.value = Math.floor(pct);
      },
      resetMedia() {
        s.media.value = emptyMedia();
      },
      seek(t, { keepView = false } = {}) {
        const d = model ? model.doc.duration : 0;
        const v = Math.min(Math.max(0, Number(t) || 0), d || 0);
        batch(() => {
          s.playhead.value = v;
          s.filmTime.value = model ? model.map().toOutput(v) : 0;
          if (!keepView) s.view.value = follow(s.view.value, v);
        });
      },
      // A frame of the finished film (output seconds): the playhead goes to its source
      // frame, which for a card is the frame the card is anchored to.
      seekFilm(o, { keepView = false } = {}) {
        const map = model ? model.map() : null;
        const out = map ? Math.min(Math.max(0, Number(o) || 0), map.outputDuration) : 0;
        const src = map ? map.toSource(out) : 0;
        batch(() => {
          s.filmTime.value = out;
          s.playhead.value = src;
          if (!keepView) s.view.value = follow(s.view.value, src);
        });
      },
      // A scrub (a drag on the ruler, the bench's run of seeks) begins and ends.
      scrub(on) {
        s.scrubbing.value = !!on;
        scrubHeld.busy(on);
      },
      // Steps go along the film (its cards included, its cuts left out).
      stepFrame(n) {
        const map = model ? model.map() : null;
        if (map) actions.seekFilm(stepFrames(s.filmTime.value, n, s.media.value.fps || 30, map.outputDuration));
      },
      stepSecond(n) {
        const map = model ? model.map() : null;
        if (map) actions.seekFilm(stepSeconds(s.filmTime.value, n, map.outputDuration));
      },
      setView(v) {
        s.view.value = clampView(v);
      },
      zoomTimeline(factor, anchorX) {
        const v = s.view.value;
        const x = anchorX ?? Math.max(0, Math.min(v.width, (s.playhead.value - v.scroll) * v.pxPerSec));
        s.view.value = zoomAt(v, factor, x);
      },
      fitTimeline() {
        s.view.value = fitView(model ? model.doc.duration : 0, s.view.value.width);
      },
      showDialog(name) {
        s.dialog.value = name;
      },
      // `offer`: what the banner offers besides its dismissal ({saveAs: true}: the save-as).
      notify(key, params = {}, kind = 'info', offer = {}) {
        s.notice.value = { key, params, kind, ...offer };
      },
    };
    return actions;
  },
);

// The preview loads its scrub proxy only while a scrub is likely (lib/timeline/idle-hold.js):
// while one is under way, and for a while after the pointer comes onto the timeline or
// moves over it (pointerOnTimeline).
const scrubHeld = idleHold((on) => (editor.state.scrubHeld.value = on));
editor.actions.pointerOnTimeline = () => scrubHeld.touch();

// The full picture keeps its file loaded while the editor is in use: while it plays or
// scrubs, and for a while after the last sign of use (the person's pointer, keys or wheel
// on the page: inUse; a move of the playhead or the view, an edit, new media). Left alone,
// it lets its file go and its frame stays on the screen as a still (preview/Pictures.jsx).
const previewHeld = idleHold((on) => (editor.state.previewHeld.value = on), { held: true });
editor.actions.inUse = () => previewHeld.touch();
effect(() => previewHeld.busy(editor.state.playing.value || editor.state.scrubbing.value));
effect(() => {
  const st = editor.state;
  for (const k of ['playhead', 'filmTime', 'view', 'rev', 'media', 'dialog']) st[k].value;
  previewHeld.touch();
});

// One field of the media as a signal of its own: a component that reads it redraws when
// that field changes, not when another does (the preview copy swapping in changes only
// the preview's path and the copy's state).
const parts = new Map();
export function mediaPart(key) {
  let c = parts.get(key);
  if (!c) parts.set(key, (c = computed(() => editor.state.media.value[key])));
  return c;
}

// What the components show of the media, each a signal that changes only with its value.
export const mediaView = {
  copyState: computed(() => editor.state.media.value.proxy.state),
  copyBuilding: computed(() => editor.state.media.value.proxy.state === 'building'),
  copyFailed: computed(() => editor.state.media.value.proxy.state === 'failed'),
  copyError: computed(() => (editor.state.media.value.proxy.state === 'failed' ? editor.state.media.value.proxy.error : '')),
  playable: computed(() => !!editor.state.media.value.previewPath),
  cursorBaked: computed(() => editor.state.media.value.cursorLog?.cursor_baked === true),
  planState: computed(() => editor.state.media.value.plan.state),
  planError: computed(() => editor.state.media.value.plan.error),
};

// The zoom blocks the track shows: the person's own and, with the automatic camera, the
// plan's others (marked `auto`).
export function zoomSegments() {
  const m = editor.actions.model();
  if (!m) return [];
  return cameraBlocks(m.doc.camera, mediaPart('plan').value.segments);
}

// The recording's clicks on the video's clock, as the marks lane draws them and drags snap
// to them: the cursor data times them from the log's first event, which may come seconds
// after the video starts, and the project's offset moves the log against the video.
export const clickTimes = computed(() => {
  const clicks = mediaPart('clicks').value;
  const log = mediaPart('cursorLog').value;
  void editor.state.rev.value;
  const m = editor.actions.model();
  const offsetMs = m ? m.doc.camera.offsetMs : 0;
  return clicks.map((c) => sourceTime(log, c, offsetMs));
});

// What a drag on the timeline snaps to: the playhead, the recording's clicks, cut edges,
// zoom blocks, cards and marks; `excludeId` the dragged item.
export function snapCandidates(excludeId = null) {
  const m = editor.actions.model();
  return snapPoints({
    playhead: editor.state.playhead.value,
    clicks: clickTimes.value,
    segments: m ? keptOf(m.doc) : [],
    blocks: [...zoomSegments(), ...(m ? m.doc.inserts.map(cardBar) : [])],
    marks: m ? [...m.doc.chapters, ...m.doc.marks] : [],
    exclude: excludeId,
  });
}

// The automatic plan's blocks that the camera draws beside the person's (for the export).
export const planBlocks = () => zoomSegments().filter((z) => z.auto);

// Ops that change a zoom block: the first change of an automatic block takes that block
// alone as the person's, in the same step.
export function zoomOps(ops) {
  const m = editor.actions.model();
  if (!m) return ops;
  return zoomEditOps(m.doc.camera, mediaPart('plan').value.segments, ops);
}

// The camera made manual: every block it shows becomes the project's own.
export const adoptOps = () => [{ op: 'zoom_adopt', segments: zoomSegments().map(({ auto, ...z }) => z) }];
