import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createProject } from '../../src/lib/edit-model/document.js';
import { exportArgs, highlightRows } from '../../src/lib/edit-model/export-args.js';

function edited(ops, duration = 60) {
  const registry = coreRegistry();
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/rec/a.mp4', duration }) });
  const r = m.apply(ops);
  assert.deepEqual(r.rejected, []);
  return { registry, m };
}

test('an untouched project exports the whole recording with the automatic camera', () => {
  const { registry, m } = edited([]);
  const a = exportArgs(registry, m.doc, { fileName: 'a.mp4' });
  assert.equal(a.aspect, '16:9');
  assert.equal(a.smartZoom, true);
  assert.equal(a.strength, 0.7);
  for (const k of ['trimSegments', 'speedRanges', 'cameraKeyframes', 'userTexts', 'inserts', 'transitions', 'userHighlights']) assert.equal(a[k], undefined, k);
  assert.equal(a.fileName, 'a.mp4');
  assert.equal(a.reveal, false);
});

test('cuts, speed and captions go out in the time base the export reads', () => {
  const { registry, m } = edited([
    { op: 'del_range', start: 10, end: 20 },
    { op: 'set_speed', start: 30, end: 40, speed: 2 },
    { op: 'add_text', t: 25, dur: 2, en: 'after the cut' },
    { op: 'add_text', t: 38, dur: 4, en: 'across the fast bit' },
    { op: 'add_text', t: 12, dur: 2, en: 'inside the cut' },
    { op: 'add_insert', t: 50, path: '/c/card.png', duration: 3, id: 'k' },
    { op: 'add_text', t: 0.5, dur: 1, en: 'on card', insertId: 'k' },
    { op: 'set_transition', t: 20, style: 'dissolve', dur: 0.8 },
    { op: 'set_export', aspect: '9:16', resolution: 720, fps: 60, motionBlur: true, shutterAngle: 90 },
  ]);
  const a = exportArgs(registry, m.doc, {});
  assert.deepEqual(a.trimSegments, [[0, 10], [20, 60]]);
  assert.deepEqual(a.speedRanges, [[30, 40, 2]]);
  const texts = Object.fromEntries(a.userTexts.map((t) => [t.text, [t.start, t.end]]));
  assert.deepEqual(texts['after the cut'], [15, 17]);
  assert.deepEqual(texts['across the fast bit'], [24, 27]); // 38→24 (30-38 at 2x), 40→25, 42→27
  assert.equal(texts['inside the cut'], undefined);
  assert.equal(texts['on card'], undefined);
  assert.deepEqual(a.inserts, [{ image_path: '/c/card.png', time: 30 + 5, duration: 3, in_offset: 0, fade: 0, fit: 'contain', texts: [a.inserts[0].texts[0]] }]);
  assert.equal(a.inserts[0].texts[0].text, 'on card');
  assert.deepEqual(a.transitions, [{ time: 10, style: 'dissolve', duration: 0.8 }]);
  assert.deepEqual([a.aspect, a.maxHeight, a.targetFps, a.motionBlur, a.motionBlurShutter], ['9:16', 720, 60, true, 90]);
});

test('an adopted camera plan is drawn as keyframes over a still camera', () => {
  const { registry, m } = edited([
    { op: 'zoom_adopt', segments: [{ id: 'a', start: 2, end: 5, zoom: 2, x: 0.5, y: 0.5 }] },
    { op: 'zoom_set', id: 'a', zoom: 3 },
  ]);
  const a = exportArgs(registry, m.doc, { src: { w: 1920, h: 1080 } });
  assert.equal(a.smartZoom, false);
  assert.deepEqual(a.cameraKeyframes.map((k) => [k[0], k[1]]), [[0, 1], [1.5, 1], [2, 3], [5, 3], [5.5, 1]]);
});

test('the person\'s own blocks go over the automatic camera; a deleted block clears its span; manual mode keeps keyframes', () => {
  const take = (id, start, end, zoom, x, y) => ({ op: 'zoom_take', segment: { id, start, end, zoom, x, y, ease: 0.5 } });
  const { registry, m } = edited([
    take('a2', 20, 24, 2, 0.5, 0.5),
    { op: 'zoom_del', id: 'a2' },
    take('a1', 2, 5, 2.5, 0.3, 0.4),
    { op: 'zoom_set', id: 'a1', zoom: 3 },
    { op: 'zoom_add', start: 22, end: 23, zoom: 2, x: 0.7, y: 0.2 },
  ]);
  const plan = [{ id: 'a3', start: 40, end: 44, zoom: 2, x: 0.5, y: 0.5, ease: 0.5, focusSet: false }];
  const a = exportArgs(registry, m.doc, { src: { w: 1920, h: 1080 }, plan });
  assert.equal(a.smartZoom, true);
  assert.equal(a.cameraKeyframes, undefined);
  // The plan's own block (40-44 s) is left to the export's automatic camera.
  assert.deepEqual(a.ownZoomBlocks, [
    [2, 5, 3, 0.3, 0.4],
    [20, 22, 1, 0.5, 0.5],
    [22, 23, 2, 0.7, 0.2],
    [23, 24, 1, 0.5, 0.5],
  ]);
  m.apply([{ op: 'camera_set', mode: 'manual' }]);
  const manual = exportArgs(registry, m.doc, { src: { w: 1920, h: 1080 }, plan });
  assert.equal(manual.smartZoom, false);
  assert.equal(manual.ownZoomBlocks, undefined);
  assert.ok(manual.cameraKeyframes.some((k) => k[0] === 2 && k[1] === 3));
});

test('highlight rows: the slow column keeps 0 for normal speed, freeze in column 6', () => {
  assert.deepEqual(highlightRows([
    { t: 12.5, dur: 2, zoom: 2, speed: 1, freeze: false },
    { t: 3, dur: 1, zoom: 1, speed: 0.5, freeze: true, x: 0.2, y: 0.4 },
  ]), [
    [12500, 0.5, 0.5, 2, 0, 2, 0, 0, 0, 0],
    [3000, 0.2, 0.4, 1, 0.5, 1, 1, 0, 0, 1],
  ]);
});

test('two parts that both bring voice-over takes export all of them', () => {
  const { registry, m } = edited([]);
  registry.defineExportPart(() => ({ voiceoverClips: [{ path: '/rec/take1.wav', start: 1 }], musicVolume: 0.3 }));
  registry.defineExportPart(() => ({ voiceoverClips: [{ path: '/rec/line1.wav', start: 5 }] }));
  const a = exportArgs(registry, m.doc, { fileName: 'a.mp4' });
  assert.deepEqual(a.voiceoverClips.map((c) => c.path), ['/rec/take1.wav', '/rec/line1.wav']);
  assert.equal(a.musicVolume, 0.3);
});

// The export dialog's own choices: what they make of the film, and that the project keeps
// its camera, cursor and effects (nothing to save, the zoom blocks still on the timeline).
test("an export's camera and cursor choices shape the film and leave the project as it was", () => {
  const plan = [{ id: 'auto1', start: 10, end: 14, zoom: 2, x: 0.3, y: 0.4, ease: 0.5, focusSet: false }];
  const auto = [{ op: 'zoom_add', start: 2, end: 5, zoom: 2.5, x: 0.5, y: 0.5 }];
  const cases = [
    {
      name: 'no zoom for this film',
      ops: auto,
      over: { camera: 'off' },
      want: (a) => {
        assert.equal(a.smartZoom, false);
        assert.equal(a.cameraKeyframes, undefined);
        assert.equal(a.ownZoomBlocks, undefined);
      },
    },
    {
      name: 'no zoom, then a preset chosen after it',
      ops: auto,
      over: { camera: 'off', aspect: '9:16', resolution: 1920, fps: 30 },
      want: (a) => {
        assert.equal(a.smartZoom, false);
        assert.equal(a.cameraKeyframes, undefined);
        assert.equal(a.aspect, '9:16');
      },
    },
    {
      name: 'manual for this film: the blocks the timeline shows, the plan included',
      ops: auto,
      over: { camera: 'manual' },
      want: (a) => {
        assert.equal(a.smartZoom, false);
        assert.deepEqual(a.cameraKeyframes.filter((k) => k[1] > 1).map((k) => k.slice(0, 2)), [[2, 2.5], [5, 2.5], [10, 2], [14, 2]]);
      },
    },
    {
      name: 'the camera back on for a project whose camera is off',
      ops: [{ op: 'camera_set', mode: 'off' }],
      over: { camera: 'auto', strength: 1.2 },
      want: (a) => assert.deepEqual([a.smartZoom, a.strength], [true, 1.2]),
    },
    {
      name: 'cursor and clicks',
      ops: [],
      over: { cursorScale: 150, smoothCursor: false, clickEffects: false },
      want: (a) => {
        assert.deepEqual([a.cursorScale, a.smoothCursor], [1.5, false]);
        assert.equal(JSON.parse(a.effectsOverride).click.enabled, false);
      },
    },
  ];
  for (const c of cases) {
    const { registry, m } = edited(c.ops);
    const before = JSON.stringify(m.doc);
    const dirty = m.dirty;
    c.want(exportArgs(registry, m.doc, { src: { w: 1920, h: 1080 }, over: c.over, plan }));
    assert.equal(JSON.stringify(m.doc), before, `${c.name}: the project is unchanged`);
    assert.equal(m.dirty, dirty, c.name);
  }
  // Without choices the project's camera is drawn: its own block laid into the automatic path.
  const { registry, m } = edited(auto);
  const a = exportArgs(registry, m.doc, { plan });
  assert.equal(a.smartZoom, true);
  assert.deepEqual(a.ownZoomBlocks, [[2, 5, 2.5, 0.5, 0.5]]);
});

test('a saved project keeps the dialog\'s request for its edit, never one of an earlier state', async () => {
  const { sampleProject } = await import('./export-sample.js');
  const { parseProject, serializeProject } = await import('../../src/lib/edit-model/document.js');
  const { savedRequest } = await import('../../src/lib/edit-model/export-args.js');
  const m = sampleProject();
  const dialog = exportArgs(m.registry, m.doc, { src: { w: 1280, h: 720 }, fileName: 'film.mp4', saveDir: '/out' });
  const text = serializeProject(m.doc, { userSave: true, request: savedRequest(dialog) });
  const { saveDir, fileName, reveal, ...edit } = dialog;
  // The dialog's request less where that one export went; `chapterBar` the chapter spans
  // the export reads, while the options keep the switch.
  const saved = JSON.parse(text);
  assert.deepEqual(saved.exportRequest, edit);
  assert.equal(Array.isArray(saved.exportRequest.chapterBar), true);
  assert.equal(saved.exportOptions.chapterBar, true);
  // Opened again, the edit holds no request of its own: a save without one leaves none,
  // and a save after a change writes the request of the change.
  const reopened = parseProject(m.registry, text);
  assert.equal(reopened.exportRequest, undefined);
  assert.equal(JSON.parse(serializeProject(reopened)).exportRequest, undefined);
  m.apply([{ op: 'del_range', start: 50, end: 55 }]);
  const again = JSON.parse(serializeProject(m.doc, { request: savedRequest(exportArgs(m.registry, m.doc, { src: { w: 1280, h: 720 } })) }));
  assert.notDeepEqual(again.exportRequest.trimSegments, edit.trimSegments);
});

test("a portrait film's framing goes out as the export reads it; a landscape film has none; an unknown one is refused", () => {
  const cases = [
    ['9:16', 'auto', {}],
    ['9:16', 'fill', { portraitFill: true }],
    ['9:16', 'padded', {}],
    ['9:16', 'guide', { guidePanel: '4:3', guideHasSteps: false }],
    ['3:4', 'guide', { guidePanel: '4:3', guideHasSteps: false }],
    ['1:1', 'guide', {}],
    ['16:9', 'fill', {}],
  ];
  for (const [aspect, layout, want] of cases) {
    const { registry, m } = edited([{ op: 'set_export', aspect, layout }]);
    const a = exportArgs(registry, m.doc, {});
    const got = Object.fromEntries(['portraitFill', 'guidePanel', 'guideHasSteps'].filter((k) => k in a).map((k) => [k, a[k]]));
    assert.deepEqual(got, want, `${aspect} ${layout}`);
  }
  const { registry, m } = edited([{ op: 'set_export', aspect: '9:16', layout: 'guide' }, { op: 'add_chapter', t: 5, label: 'Step one' }]);
  assert.equal(exportArgs(registry, m.doc, {}).guideHasSteps, true);
  assert.deepEqual(m.apply([{ op: 'set_export', layout: 'cinema' }]).rejected.length, 1);
});
