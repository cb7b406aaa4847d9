// The editor window's store and the captions switch over a stand-in shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setShell } from '../../src/kit/bridge.js';
import { createProject } from '../../src/lib/edit-model/document.js';
import { installCaptionOps } from '../../src/lib/captions/cues.js';
import { installAnnotations } from '../../src/lib/annotations/stickers.js';
import { editor, registry, zoomOps, zoomSegments, mediaPart, mediaView } from '../../src/pages/editor/store.js';
import { exportArgs } from '../../src/lib/edit-model/export-args.js';
import { captions, setSpeechCaptions } from '../../src/pages/editor/captions.js';

installCaptionOps(registry);
installAnnotations(registry);
const { state: s, actions: a } = editor;
const open = () => a.newModel(createProject(registry, { sourcePath: '/rec/demo.mp4', duration: 20 }));

test('an undo that takes the selected item away takes its selection too; a redo does not bring it back', () => {
  const cases = [
    ['annotation', (t) => ({ op: 'add_box', start: t, end: t + 1 }), (doc) => doc.stickers],
    ['caption', (t) => ({ op: 'add_text', t, dur: 1, en: 'hello' }), (doc) => doc.subtitles],
  ];
  for (const [kind, add, items] of cases) {
    const m = open();
    const added = (t) => (a.apply([add(t)]), items(m.doc).at(-1));
    const kept = added(1);
    const gone = added(5);
    a.select({ kind, id: kept.id });
    a.undo();
    assert.deepEqual(s.selection.value, { kind, id: kept.id }, `${kind}: still there`);
    a.redo();
    a.select({ kind, id: gone.id });
    a.undo();
    assert.equal(s.selection.value, null, `${kind}: undone`);
    a.redo();
    assert.equal(s.selection.value, null, `${kind}: redone`);
  }
  // A range is no item: it stays.
  open();
  a.apply([{ op: 'add_box', start: 1, end: 3 }]);
  a.select({ kind: 'range', start: 1, end: 2 });
  a.undo();
  assert.deepEqual(s.selection.value, { kind: 'range', start: 1, end: 2 });
});

// A shell whose transcriptions answer when the test says.
function transcriber() {
  const pending = [];
  setShell({
    label: 'editor',
    invoke: (cmd) => {
      assert.equal(cmd, 'asr_transcribe');
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    },
    listen: () => () => {},
  });
  return pending;
}

test('a transcription that ends after another project was opened leaves the switch free for the new one', async () => {
  const pending = transcriber();
  try {
    a.setMedia({ video: '/rec/demo.mp4' });
    open();
    const first = setSpeechCaptions(true);
    assert.equal(captions.value.state, 'working');
    const other = open();
    pending[0].resolve([{ start: 1, end: 2, text: 'for the old one' }]);
    await first;
    assert.equal(captions.value.state, 'idle');
    assert.equal(other.doc.subtitles.length, 0);
    // The switch works on the project now open.
    const second = setSpeechCaptions(true);
    assert.equal(pending.length, 2);
    pending[1].resolve([{ start: 1, end: 2, text: 'for this one' }]);
    await second;
    assert.deepEqual(other.doc.subtitles.map((c) => c.text || c.en), ['for this one']);
    assert.equal(other.doc.speechCaptions, true);
  } finally {
    setShell(null);
  }
});

test("a project opened after another shows no export of the first; a running export stays in view", () => {
  const done = { state: 'done', percent: 100, stage: '', warnings: [], path: '/rec/demo_edit.mp4', error: '', agent: false, startedAt: 1 };
  const cases = [
    ['done', done, 'idle', null],
    ['failed', { ...done, state: 'failed', path: '', error: 'disk full' }, 'idle', null],
    ['running', { ...done, state: 'running', percent: 40, path: '' }, 'running', { state: 'done', path: '/rec/demo_edit.mp4' }],
  ];
  for (const [name, job, state, last] of cases) {
    open();
    s.exportJob.value = job;
    s.lastExport.value = { state: 'done', path: '/rec/demo_edit.mp4' };
    a.newModel(createProject(registry, { sourcePath: '/rec/other.mp4', duration: 10 }));
    assert.equal(s.exportJob.value.state, state, name);
    assert.deepEqual(s.lastExport.value, last, name);
  }
});

test('frame and second steps go along the film: over a cut, and into a card', () => {
  const m = open();
  s.media.value = { ...s.media.value, fps: 30 };
  const r = a.apply([{ op: 'del_range', start: 3, end: 5 }, { op: 'add_insert', t: 10, path: '/rec/card.png', duration: 3 }]);
  assert.deepEqual(r.rejected, []);
  const film = () => [Math.round(s.filmTime.value * 1000) / 1000, Math.round(s.playhead.value * 1000) / 1000];
  a.seek(2.5);
  a.stepSecond(1);
  assert.deepEqual(film(), [3.5, 5.5], 'a second on from 2.5 s lands past the cut');
  // The card stands at 10 s of the recording, 8 to 11 s of the film.
  a.seekFilm(8);
  assert.deepEqual(film(), [8, 10]);
  a.stepFrame(1);
  assert.deepEqual(film(), [Math.round((8 + 1 / 30) * 1000) / 1000, 10], 'a frame into the card');
  a.stepSecond(1);
  a.stepSecond(1);
  assert.equal(s.playhead.value, 10, 'still on the card');
  a.stepSecond(1);
  assert.ok(s.playhead.value > 10, 'past the card');
  a.stepSecond(-1);
  assert.equal(s.playhead.value, 10, 'back on it');
  assert.ok(m.doc.inserts.length === 1);
});

test('the steps of the smooth preview build move its progress line alone: the media the whole editor reads change only when the build starts and ends', () => {
  a.setMedia({ video: '/rec/demo.mp4', proxy: { state: 'none', pct: 0, error: '' } });
  let mediaChanges = 0;
  const stop = s.media.subscribe(() => mediaChanges++);
  mediaChanges = 0;
  const shown = [];
  const stopPct = s.proxyPct.subscribe((p) => shown.push(p));
  for (const pct of [0.4, 3.2, 3.9, 17.5, 58, 99.6]) a.proxyProgress(pct);
  assert.equal(mediaChanges, 1, 'the media change once, when the build starts');
  assert.equal(s.media.value.proxy.state, 'building');
  assert.deepEqual(shown, [0, 3, 17, 58, 99]);
  a.setMedia({ proxy: { state: 'ready', pct: 100, error: '' }, previewPath: '/rec/demo.proxy.mp4' });
  assert.equal(mediaChanges, 2);
  assert.equal(s.media.value.proxy.state, 'ready');
  assert.equal(s.proxyPct.value, 100);
  stop();
  stopPct();
});

test('media told the same state twice are not changed again (nothing the editor reads is redrawn)', () => {
  a.setMedia({ video: '/rec/demo.mp4', previewPath: '/rec/demo.proxy.mp4', proxy: { state: 'ready', pct: 100, error: '' } });
  let changes = 0;
  const stop = s.media.subscribe(() => changes++);
  changes = 0;
  a.setMedia({ previewPath: '/rec/demo.proxy.mp4', proxy: { state: 'ready', pct: 100, error: '' } });
  assert.equal(changes, 0);
  a.setMedia({ previewPath: '/rec/demo.mp4', proxy: { state: 'none', pct: 0, error: '' } });
  assert.equal(changes, 1);
  assert.equal(s.media.value.previewPath, '/rec/demo.mp4');
  assert.equal(s.media.value.proxy.state, 'none');
  a.setMedia({ clicks: [] });
  assert.equal(changes, 2, 'a new list is a change');
  stop();
});

test('editing one automatic zoom block makes only that block the person\'s; the others follow the plan', () => {
  const plan = [
    { id: 'auto1', start: 1, end: 3, zoom: 2, x: 0.3, y: 0.4, ease: 0.5, focusSet: false },
    { id: 'auto2', start: 6, end: 8, zoom: 2.5, x: 0.5, y: 0.5, ease: 0.5, focusSet: false },
    { id: 'auto3', start: 12, end: 15, zoom: 1.8, x: 0.7, y: 0.6, ease: 0.5, focusSet: false },
  ];
  const setPlan = (segments) => a.setMedia({ plan: { state: 'ready', segments, preview: null, error: '', key: String(Math.random()) } });
  const blocks = () => zoomSegments().map((z) => [z.id, z.start, z.end, z.zoom, !!z.auto]);
  const edits = [
    ['level', { op: 'zoom_set', id: 'auto2', zoom: 4 }, ['auto2', 6, 8, 4, false]],
    ['move', { op: 'zoom_set', id: 'auto2', start: 5, end: 7 }, ['auto2', 5, 7, 2.5, false]],
    ['resize', { op: 'zoom_set', id: 'auto2', end: 9 }, ['auto2', 6, 9, 2.5, false]],
  ];
  for (const [name, op, edited] of edits) {
    const m = open();
    setPlan(plan);
    a.apply(zoomOps([op]));
    assert.deepEqual(blocks(), [['auto1', 1, 3, 2, true], edited, ['auto3', 12, 15, 1.8, true]], name);
    // The camera is planned again (another strength): the untouched blocks follow it.
    setPlan(plan.map((z) => ({ ...z, start: z.start + 0.5, end: z.end + 0.5, zoom: z.zoom + 0.2 })));
    assert.deepEqual(blocks(), [['auto1', 1.5, 3.5, 2.2, true], edited, ['auto3', 12.5, 15.5, 2, true]], `${name}: planned again`);
    // The export plans the automatic camera itself and lays in the person's block alone.
    const args = exportArgs(registry, m.doc, { src: { w: 1920, h: 1080 }, plan: zoomSegments().filter((z) => z.auto) });
    assert.equal(args.smartZoom, true, `${name}: the camera stays automatic`);
    assert.equal(args.cameraKeyframes, undefined, `${name}: no keyframes over a still camera`);
    assert.deepEqual(args.ownZoomBlocks, [[edited[1], edited[2], edited[3], 0.5, 0.5]], `${name}: export has the edited block`);
    a.undo();
    assert.deepEqual(blocks(), [['auto1', 1.5, 3.5, 2.2, true], ['auto2', 6.5, 8.5, 2.7, true], ['auto3', 12.5, 15.5, 2, true]], `${name}: undone`);
  }
});

test('the preview copy swapping in changes only what the preview and the copy\'s own line read', () => {
  a.setMedia({ video: '/rec/demo.mp4', previewPath: '/rec/demo.mp4', proxy: { state: 'building', pct: 50, error: '' }, clicks: [1, 2], peaks: { peak: [0.5], span: 1 } });
  const watched = {
    previewPath: mediaPart('previewPath'),
    copyState: mediaView.copyState,
    video: mediaPart('video'),
    clicks: mediaPart('clicks'),
    peaks: mediaPart('peaks'),
    plan: mediaPart('plan'),
    playable: mediaView.playable,
    copyError: mediaView.copyError,
    cursorBaked: mediaView.cursorBaked,
    planState: mediaView.planState,
  };
  const changed = new Set();
  const stops = Object.entries(watched).map(([k, sig]) => {
    let first = true;
    return sig.subscribe(() => (first ? (first = false) : changed.add(k)));
  });
  a.setMedia({ proxy: { state: 'ready', pct: 100, error: '' }, previewPath: '/rec/demo.proxy.mp4' });
  assert.deepEqual([...changed].sort(), ['copyState', 'previewPath']);
  for (const stop of stops) stop();
});

test('Delete removes the selected item of every kind, a card too, as one undo step', () => {
  const cases = [
    ['card', [{ op: 'add_insert', t: 4, path: '/rec/title.png', duration: 2 }], (doc) => doc.inserts],
    ['zoom', [{ op: 'camera_set', mode: 'manual' }, { op: 'zoom_add', start: 2, end: 4, zoom: 2 }], (doc) => doc.camera.segments],
    ['caption', [{ op: 'add_text', t: 1, dur: 1, en: 'hello' }], (doc) => doc.subtitles],
    ['annotation', [{ op: 'add_box', start: 1, end: 3 }], (doc) => doc.stickers],
  ];
  for (const [kind, add, items] of cases) {
    const m = open();
    a.apply(add);
    const count = (doc) => items(doc).length;
    const id = items(m.doc).at(-1)?.id;
    assert.ok(id, kind);
    assert.equal(count(m.doc), 1, kind);
    a.select({ kind, id });
    a.deleteSelection();
    assert.equal(count(m.doc), 0, `${kind}: deleted`);
    assert.equal(s.selection.value, null, `${kind}: nothing selected after`);
    a.undo();
    assert.equal(count(m.doc), 1, `${kind}: back by one undo`);
  }
  // A clip: the stretch is cut.
  const m = open();
  a.select({ kind: 'clip', start: 5, end: 8 });
  a.deleteSelection();
  assert.deepEqual(m.doc.kept, [[0, 5], [8, 20]]);
  // Nothing selected: nothing changes.
  const before = JSON.stringify(m.doc);
  a.deleteSelection();
  assert.equal(JSON.stringify(m.doc), before);
});

test('an undo that takes a selected card away takes its selection too', () => {
  const m = open();
  const id = m.apply([{ op: 'add_insert', t: 4, path: '/rec/title.png', duration: 2 }]).applied[0].id;
  a.select({ kind: 'card', id });
  a.undo();
  assert.equal(s.selection.value, null);
});
