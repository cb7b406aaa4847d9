import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel, FOREIGN_PROJECT, MISSING_PROJECT } from '../../src/lib/edit-model/model.js';
import { createProject, parseProject, serializeProject, projectTitle, quickeditPathFor, projectPathFor } from '../../src/lib/edit-model/document.js';
import { createHistory } from '../../src/lib/edit-model/history.js';
import { describeTimeline } from '../../src/lib/edit-model/timeline-view.js';

const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-6, `${msg}: ${a} != ${b}`);

function open(duration = 60, { history } = {}) {
  const registry = coreRegistry();
  const doc = createProject(registry, { sourcePath: '/rec/demo.mp4', duration });
  return createEditModel({ registry, doc, ...(history ? { history } : {}) });
}

const kept = (m) => describeTimeline(m).keptSec;

test('a batch of ops is one undo step; undo and redo walk it', () => {
  const m = open(60);
  const r = m.apply([{ op: 'del_range', start: 10, end: 20 }, { op: 'del_range', start: 30, end: 35 }, { op: 'set_speed', start: 40, end: 50, speed: 2 }]);
  assert.equal(r.applied.length, 3);
  assert.equal(r.rejected.length, 0);
  near(kept(m), 45, 'kept after the cuts');
  near(m.map().outputDuration, 40, 'output with 2x');
  assert.ok(m.dirty);
  assert.ok(m.undo());
  near(kept(m), 60, 'undone');
  near(m.map().outputDuration, 60, 'undone output');
  assert.equal(m.canUndo, false);
  assert.ok(m.redo());
  near(kept(m), 45, 'redone');
  assert.equal(m.redo(), null);
});

test('values are clamped and refused ops are listed with their reason', () => {
  const m = open(60);
  const r = m.apply([
    { op: 'set_speed', start: 5, end: 80, speed: 20 },
    { op: 'del_range', start: 0, end: 60 },
    { op: 'del_range', start: 'x', end: 4 },
    { op: 'bogus' },
    { start: 1 },
    { op: 'set_volume', start: 1, end: 2, gain: -3 },
    { op: 'del_text', id: 'nope' },
  ]);
  assert.deepEqual(r.applied.map((a) => a.op), ['set_speed', 'set_volume']);
  const speed = r.applied[0];
  assert.equal(speed.speed, 8);
  assert.equal(speed.end, 60);
  assert.deepEqual(speed.clamped, ['end', 'speed']);
  assert.equal(r.applied[1].gain, 0);
  assert.deepEqual(r.rejected.map((x) => x.index), [1, 2, 3, 4, 6]);
  assert.match(r.rejected[0].error, /whole recording/);
  assert.match(r.rejected[1].error, /must be a number/);
  assert.match(r.rejected[2].error, /unknown operation "bogus"/);
  // A batch where nothing applies leaves no undo step.
  const before = m.history.size;
  const none = m.apply([{ op: 'del_text', id: 'nope' }]);
  assert.equal(none.changed, false);
  assert.equal(m.history.size, before);
});

test('a refused op in the middle of a batch leaves no trace of itself', () => {
  const m = open(60);
  // zoom_add refuses an overlap after another op already changed the camera.
  m.apply([{ op: 'zoom_add', id: 'a', start: 1, end: 4 }]);
  const r = m.apply([{ op: 'zoom_add', id: 'b', start: 10, end: 12 }, { op: 'zoom_add', id: 'c', start: 3, end: 6 }]);
  assert.equal(r.rejected.length, 1);
  assert.deepEqual(m.doc.camera.segments.map((s) => s.id), ['a', 'b']);
});

test('the project token guards every write', () => {
  const m = open();
  assert.throws(() => m.expect('p-other'), { message: FOREIGN_PROJECT });
  for (const missing of [undefined, null, '']) assert.throws(() => m.expect(missing), { message: MISSING_PROJECT }, 'missing is not foreign');
  assert.throws(() => m.expect(42), { message: FOREIGN_PROJECT });
  m.expect(m.token);
  const t0 = m.token;
  assert.equal(m.markSaved('/rec/demo.velkaro'), m.token);
  assert.notEqual(m.token, t0, 'a new file is a new project for agents');
  const t1 = m.token;
  m.markSaved('/rec/demo.velkaro');
  assert.equal(m.token, t1, 'saving over the same file keeps the token');
});

test('drags coalesce into one step until sealed', () => {
  let now = 0;
  const m = open(60, { history: createHistory({ now: () => now }) });
  m.apply([{ op: 'zoom_add', id: 'z', start: 10, end: 12 }]);
  for (let i = 1; i <= 20; i++) {
    now += 16;
    m.apply([{ op: 'zoom_set', id: 'z', start: 10 + i * 0.1, end: 12 + i * 0.1 }], { coalesce: 'move:z' });
  }
  m.seal();
  now += 16;
  m.apply([{ op: 'zoom_set', id: 'z', zoom: 3 }], { coalesce: 'move:z' });
  assert.equal(m.history.size, 3);
  near(m.doc.camera.segments[0].start, 12, 'moved');
  m.undo();
  m.undo();
  near(m.doc.camera.segments[0].start, 10, 'one undo brings the whole drag back');
});

test('saved state follows undo and redo', () => {
  const m = open();
  m.apply([{ op: 'del_range', start: 1, end: 2 }]);
  m.markSaved('/rec/demo.velkaro');
  assert.equal(m.dirty, false);
  m.undo();
  assert.equal(m.dirty, true);
  m.redo();
  assert.equal(m.dirty, false);
});

test('a duration learnt after opening reaches every undo state and is not an edit', () => {
  const m = open(0);
  const r = m.apply([{ op: 'del_range', start: 1, end: 2 }]);
  assert.equal(r.rejected.length, 1, 'no cut before the length is known');
  assert.match(r.rejected[0].error, /length is not known/);
  m.amend({ duration: 30 });
  assert.equal(m.dirty, false);
  m.apply([{ op: 'del_range', start: 1, end: 2 }]);
  m.undo();
  assert.equal(m.doc.duration, 30);
  assert.equal(m.dirty, false);
});

test('cuts, restores and splits', () => {
  const m = open(30);
  m.apply([{ op: 'del_range', start: 5, end: 10 }]);
  assert.deepEqual(m.doc.kept, [[0, 5], [10, 30]]);
  const again = m.apply([{ op: 'del_range', start: 6, end: 9 }]);
  assert.match(again.rejected[0].error, /already cut/);
  m.apply([{ op: 'add_range', start: 4, end: 11 }]);
  assert.equal(m.doc.kept, null, 'whole again');
  const s = m.apply([{ op: 'split', t: 12 }, { op: 'split', t: 12.01 }]);
  assert.equal(s.applied.length, 1);
  assert.deepEqual(m.doc.splits, [12]);
});

test('captions: bilingual pairs, edits by id or time, cards carry their own', () => {
  const m = open(60);
  const r = m.apply([
    { op: 'add_text', t: 5, dur: 2, zh: '你好', en: 'Hello', y: 0.8 },
    { op: 'add_insert', t: 20, path: '/tmp/card.PNG', duration: 4, id: 'card1' },
    { op: 'add_text', t: 1, dur: 10, en: 'On the card', insertId: 'card1' },
  ]);
  assert.equal(r.rejected.length, 0, JSON.stringify(r.rejected));
  const [pair, , onCard] = r.applied;
  assert.equal(pair.ids.length, 2);
  const subs = m.doc.subtitles;
  assert.deepEqual(subs.filter((c) => !c.insertId).map((c) => [c.layer, c.text]), [[1, '你好'], [2, 'Hello']]);
  const card = subs.find((c) => c.insertId === 'card1');
  assert.equal(card.end, 4, 'a caption on a card ends with the card');
  assert.deepEqual(onCard.clamped, undefined);
  const e = m.apply([{ op: 'edit_sub', t: 5.5, en: 'Hi', color: '#ff0000', bg: true }]);
  assert.equal(e.applied[0].ids.length, 2);
  assert.equal(m.doc.subtitles.find((c) => c.layer === 2 && !c.insertId).text, 'Hi');
  assert.equal(m.doc.subtitles.find((c) => c.layer === 1).text, '你好', 'zh untouched');
  const bad = m.apply([{ op: 'edit_sub', id: pair.ids[0], color: 'red' }, { op: 'add_insert', t: 2, path: '/tmp/x.tiff' }, { op: 'add_insert', t: 2 }]);
  assert.match(bad.rejected[0].error, /#rrggbb/);
  assert.match(bad.rejected[1].error, /unsupported card media ".tiff"/);
  assert.match(bad.rejected[2].error, /"path" is required/);
  // Deleting the card removes the captions that lived on it.
  const d = m.apply([{ op: 'del_insert', id: 'card1' }, { op: 'del_text', start: 0, end: 60, layer: 1 }]);
  assert.equal(d.applied[0].captionsRemoved, 1);
  assert.deepEqual(m.doc.subtitles.map((c) => c.text), ['Hi']);
});

test('cards and highlights change the film length; a transition needs a seam', () => {
  const m = open(60);
  m.apply([
    { op: 'add_insert', t: 10, path: '/tmp/a.mp4', duration: 3 },
    { op: 'add_highlight', t: 30, dur: 4, speed: 0.5, zoom: 9 },
    { op: 'add_highlight', t: 50, dur: 1, freeze: true },
  ]);
  near(m.map().outputDuration, 60 + 3 + 4 + 1, "card, 4 s at half speed, freeze");
  assert.equal(m.doc.highlights[0].zoom, 6);
  const off = m.apply([{ op: 'set_transition', t: 20, style: 'dissolve' }]);
  assert.match(off.rejected[0].error, /not on a cut seam/);
  m.apply([{ op: 'del_range', start: 20, end: 25 }]);
  const on = m.apply([{ op: 'set_transition', t: 20.2, style: 'white', dur: 9 }]);
  assert.deepEqual([on.applied[0].t, on.applied[0].style, on.applied[0].dur], [25, 'white', 2]);
  m.apply([{ op: 'set_transition', t: 25, style: 'none' }]);
  assert.equal(m.doc.transitions.length, 0);
});

test('chapters, marks and settings', () => {
  const m = open(60);
  const r = m.apply([
    { op: 'add_chapter', t: 0, label: 'Intro' },
    { op: 'add_chapter', t: 0.01, label: 'dup' },
    { op: 'add_mark', t: 33, label: 'good bit' },
    { op: 'set_cursor', scale: 1000, clickSound: true },
    { op: 'set_cursor', size: 3 },
    { op: 'set_export', fps: 60, aspect: '9:16' },
    { op: 'set_export', fps: '60' },
  ]);
  assert.deepEqual(r.rejected.map((x) => x.index), [1, 4, 6]);
  assert.equal(m.doc.cursor.scale, 400);
  assert.equal(m.doc.exportOptions.fps, 60);
  const t = describeTimeline(m);
  assert.deepEqual(t.events.map((e) => [e.kind, e.t]), [['chapter', 0], ['mark', 33]]);
  // The milestones an agent marked while recording are events too, in time order.
  const milestones = [[12.5, 'tests green', [960, 540, 1920, 1080], [11, 14]], [40, 'build passed'], ['x', 'broken']];
  assert.deepEqual(describeTimeline(m, {}, { milestones }).events.map((e) => [e.kind, e.t, e.label]), [
    ['chapter', 0, 'Intro'],
    ['milestone', 12.5, 'tests green'],
    ['mark', 33, 'good bit'],
    ['milestone', 40, 'build passed'],
  ]);
});

test('project files: unknown members survive, a daily clip opens, a user save drops the automatic mark', () => {
  const registry = coreRegistry();
  const daily = JSON.stringify({ version: 1, createdAt: '2026-12-01T10:00:00', fromDaily: { date: '2026-12-01', start_ms: 1000, end_ms: 9000, label: 'x' }, sourcePath: 'D:\\\\rec\\\\day.mp4', autoSavedBy: 'daily', futureThing: { a: 1 } });
  const doc = parseProject(registry, daily);
  assert.equal(doc.kept, null);
  assert.deepEqual(doc.fromDaily.end_ms, 9000);
  const m = createEditModel({ registry, doc });
  m.amend({ duration: 8 });
  m.apply([{ op: 'del_range', start: 1, end: 2 }]);
  const back = JSON.parse(serializeProject(m.doc, { userSave: true }));
  assert.deepEqual(back.futureThing, { a: 1 });
  assert.deepEqual(back.fromDaily, JSON.parse(daily).fromDaily);
  assert.equal(back.createdAt, '2026-12-01T10:00:00');
  assert.equal(back.autoSavedBy, undefined);
  assert.equal(JSON.parse(serializeProject(m.doc)).autoSavedBy, 'daily');
  // Reopening gives the same edit.
  assert.deepEqual(parseProject(registry, serializeProject(m.doc)).kept, [[0, 1], [2, 8]]);
  for (const bad of ['nope', '[]', '{"version":1}']) assert.throws(() => parseProject(registry, bad));
});

test('a damaged length or range opens as an unknown length, never as 1e308 seconds of film', () => {
  const registry = coreRegistry();
  const week = 7 * 24 * 3600;
  const cases = [
    // [duration, kept] as the file writes them -> [duration, kept] opened
    ['1e308', '[[0, 1e308]]', 0, [[0, week]]],
    ['1e400', '[[0, 5]]', 0, [[0, 5]]],
    ['60', '[[0, 1e308]]', 60, [[0, 60]]],
    [undefined, '[[2, 1e308], [-1e308, 1]]', 0, [[0, 1], [2, week]]],
    [String(week), `[[0, ${week}]]`, week, [[0, week]]],
    ['3600.5', '[[10, 20]]', 3600.5, [[10, 20]]],
  ];
  for (const [duration, keptIn, wantDuration, wantKept] of cases) {
    const text = `{"sourcePath": "/rec/demo.mp4", ${duration === undefined ? '' : `"duration": ${duration}, `}"kept": ${keptIn}, "splits": [1e308], "cursorHiddenRanges": [[5, 1e308]]}`;
    const doc = parseProject(registry, text);
    assert.equal(doc.duration, wantDuration, text);
    assert.deepEqual(doc.kept, wantKept, text);
    assert.deepEqual(doc.splits, [], text);
    const end = doc.cursorHiddenRanges[0][1];
    assert.ok(end <= (wantDuration || week), `${text}: cursor range to ${end}`);
    // The film's own length, once measured, bounds the edit.
    const m = createEditModel({ registry, doc });
    m.amend({ duration: 30 });
    assert.ok(describeTimeline(m).keptSec <= 30, text);
  }
});

test('names beside the recording', () => {
  assert.equal(projectPathFor('/a/b/rec.mp4'), '/a/b/rec.velkaro');
  assert.equal(quickeditPathFor('C:\\v\\rec.mkv'), 'C:\\v\\rec_quickedit.velkaro');
  assert.equal(projectTitle({ sourcePath: '/a/talk.mp4', narrationDraft: { title: ' Hello ' } }), 'Hello');
  assert.equal(projectTitle({ sourcePath: '/a/talk.mp4', textMarkers: [{ text: '' }, { text: 'Mark' }] }), 'Mark');
  assert.equal(projectTitle({ sourcePath: '/a/talk.mp4' }), 'talk');
});

test('a project over a limit is refused before it opens; an edit never takes a list past its limit', async () => {
  const { PROJECT_LIMITS, projectTextLimitError } = await import('../../src/lib/edit-model/limits.js');
  const registry = coreRegistry();
  const many = (n, f) => Array.from({ length: n }, (_, i) => f(i));
  const sub = (i) => ({ id: `s${i}`, start: i / 1000, end: i / 1000 + 0.5, text: 'x' });
  const cases = [
    [{ subtitles: many(PROJECT_LIMITS.subtitles + 1, sub) }, /^TOO_LARGE: the project holds 20001 subtitles, over the limit of 20000$/],
    [{ subtitles: many(PROJECT_LIMITS.subtitles, sub) }, null],
    [{ splits: many(PROJECT_LIMITS.splits + 1, (i) => 1 + i / 100) }, /^TOO_LARGE: the project holds 10001 splits, over the limit of 10000$/],
    [{ camera: { mode: 'manual', segments: many(PROJECT_LIMITS.zoomBlocks + 1, (i) => ({ start: i, end: i + 0.5 })) } }, /^TOO_LARGE: the project holds 10001 zoom blocks/],
    [{ panel: { deep: [{ list: many(PROJECT_LIMITS.listItems + 1, () => 0) }] } }, /^TOO_LARGE: the project holds 100001 items, over the limit of 100000$/],
  ];
  for (const [extra, error] of cases) {
    const text = JSON.stringify({ sourcePath: '/rec/demo.mp4', duration: 30000, ...extra });
    if (error) assert.throws(() => parseProject(registry, text), (e) => error.test(e.message));
    else assert.equal(parseProject(registry, text).subtitles.length, PROJECT_LIMITS.subtitles);
  }
  assert.equal(projectTextLimitError('x'.repeat(11), { ...PROJECT_LIMITS, bytes: 10 }), 'TOO_LARGE: project file is 11 bytes, over the limit of 10 bytes');
  assert.equal(projectTextLimitError('x'.repeat(10), { ...PROJECT_LIMITS, bytes: 10 }), null);

  // At the limit, the next split is refused with the same words; the one before it was taken.
  const doc = createProject(registry, { sourcePath: '/rec/demo.mp4', duration: 20000 });
  doc.splits = many(PROJECT_LIMITS.splits - 1, (i) => 1 + i);
  const m = createEditModel({ registry, doc });
  assert.equal(m.apply([{ op: 'split', t: 15000.5 }]).applied.length, 1);
  const r = m.apply([{ op: 'split', t: 15001.5 }]);
  assert.equal(r.applied.length, 0);
  assert.match(r.rejected[0].error, /^TOO_LARGE: the project holds 10001 splits, over the limit of 10000$/);
  assert.equal(m.doc.splits.length, PROJECT_LIMITS.splits);
});

test('a long batch (an imported subtitle file) applies in time, and a refused op in it leaves the ops around it', async () => {
  const { cuesToOps } = await import('../../src/lib/captions/cues.js');
  const { parseSubtitles } = await import('../../src/lib/edit-model/subtitle-files.js');
  const registry = coreRegistry();
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/rec/demo.mp4', duration: 50000 }) });
  const cues = Array.from({ length: 20000 }, (_, i) => ({ start: i * 2, end: i * 2 + 1.5, text: `line ${i}` }));
  const started = Date.now();
  const r = m.apply(cuesToOps(cues, 50000));
  assert.equal(r.applied.length, 20000);
  assert.ok(Date.now() - started < 15000, `20000 captions took ${Date.now() - started} ms`);
  assert.ok(m.undo());

  // Ops refused after several copies of the document: what came before and after stays.
  const ops = cuesToOps(cues.slice(0, 600), 50000);
  ops.splice(300, 0, { op: 'add_text', t: 10, dur: 1 });  // no text: refused
  ops.splice(500, 0, { op: 'del_text', id: 'nope' });
  const r2 = m.apply(ops);
  assert.deepEqual(r2.rejected.map((x) => x.index), [300, 500]);
  assert.equal(m.doc.subtitles.length, 600);
  assert.deepEqual(m.doc.subtitles.map((x) => x.text).slice(0, 3), ['line 0', 'line 1', 'line 2']);
  assert.equal(new Set(m.doc.subtitles.map((x) => x.id)).size, 600);

  // A subtitle file with more cues than a project holds is refused whole.
  const srt = (n) => Array.from({ length: n }, (_, i) => `${i + 1}\n00:00:${String(i % 60).padStart(2, '0')},000 --> 00:00:${String(i % 60).padStart(2, '0')},500\nx${i}`).join('\n\n');
  assert.equal(parseSubtitles(srt(100)).length, 100);
  assert.throws(() => parseSubtitles(srt(20001)), (e) => e.message === 'TOO_LARGE: the subtitle file holds 20001 subtitles, over the limit of 20000');
});

// The film holds a card for the whole frames it is made of at the export's rate: what
// follows it, and the timeline with it, is later by that, not by the length asked.
test('a card lasts the frames it is made of at the film rate, on the timeline and for what follows it', () => {
  const cases = [
    // fps, card, asked length, its length in the film
    [30, '/tmp/card.png', 2.5, 2.5],
    [24, '/tmp/card.png', 0.7, 17 / 24], // 16.8 frames: the nearest, 17
    [24, '/tmp/clip.mp4', 0.7, 16 / 24], // a clip holds no more than 16
    [60, '/tmp/card.png', 0.1, 6 / 60],
    [24, '/tmp/clip.mp4', 0.1, 2 / 24], // 2.4 frames: 2
  ];
  for (const [fps, path, duration, made] of cases) {
    const what = `${path} of ${duration} s at ${fps} fps`;
    const m = open(60);
    const r = m.apply([
      { op: 'set_export', fps },
      { op: 'add_insert', t: 10, path, duration, id: 'c1' },
      { op: 'add_insert', t: 30, path: '/tmp/late.png', duration: 3, id: 'c2' },
      { op: 'add_text', t: 20, dur: 2, en: 'after the card' },
    ]);
    assert.equal(r.rejected.length, 0, what);
    const t = describeTimeline(m);
    near(t.outputDurationSec, Math.round((60 + made + 3) * 1000) / 1000, `${what}: the film's length`);
    near(t.insertMarkers.find((c) => c.id === 'c2').outputStart, Math.round((30 + made) * 1000) / 1000, `${what}: the next card`);
    near(t.subtitles[0].outputStart, Math.round((20 + made) * 1000) / 1000, `${what}: a caption after it`);
    assert.equal(t.insertMarkers.find((c) => c.id === 'c1').duration, duration, `${what}: the card keeps the length asked`);
  }
});
