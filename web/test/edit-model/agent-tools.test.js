import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel, FOREIGN_PROJECT, MISSING_PROJECT } from '../../src/lib/edit-model/model.js';
import { createProject } from '../../src/lib/edit-model/document.js';
import { createToolTable, defineEditorTools, answerCall, editorAnswers, NO_PROJECT, resolutionHeight } from '../../src/lib/edit-model/agent-tools.js';
import { parseSubtitles } from '../../src/lib/edit-model/subtitle-files.js';

function setup({ files = {}, model = true } = {}) {
  const registry = coreRegistry();
  const m = model ? createEditModel({ registry, doc: createProject(registry, { sourcePath: '/rec/talk.mp4', duration: 120 }) }) : null;
  const written = {};
  const started = [];
  const services = {
    busy: () => false,
    playhead: () => 7,
    autoZoom: () => [{ id: 'a1', start: 2, end: 6, zoom: 2 }, { id: 'a2', start: 30, end: 34, zoom: 1.8 }],
    freeProjectPath: async (p) => {
      let path = p;
      for (let n = 2; path in files || path in written; n++) path = p.replace(/\.velkaro$/, `-${n}.velkaro`);
      return path;
    },
    save: async (path, text) => {
      written[path] = text;
      return path;
    },
    subtitleSidecars: async (src) => [src.replace(/\.mp4$/, '.srt'), src.replace(/\.mp4$/, '.vtt')],
    readSubtitleText: async (p) => {
      if (!(p in files)) throw new Error('not found');
      return files[p];
    },
    startExport: async (args) => {
      started.push(args);
      return { started: true, fileName: args.fileName };
    },
    exportStatus: () => ({ running: false, lastExport: null }),
    cancelExport: () => ({ cancelled: false }),
  };
  const table = createToolTable();
  defineEditorTools(table, { getModel: () => m, services });
  let id = 0;
  const call = (tool, args = {}) => answerCall(table, { id: ++id, tool, args }, { getModel: () => m });
  return { m, call, written, started };
}

test('an agent cut is one undo step that undo and redo walk', async () => {
  const { call } = setup();
  const t0 = (await call('get_timeline')).data;
  assert.equal(t0.keptSec, 120);
  const token = t0.projectToken;
  const r = await call('apply_ops', { expectProject: token, ops: [{ op: 'del_range', start: 10, end: 40 }, { op: 'del_range', start: 100, end: 110 }] });
  assert.equal(r.ok, true);
  assert.equal(r.data.applied.length, 2);
  assert.equal(r.data.keptSec, 80);
  assert.equal((await call('get_timeline')).data.keptSec, 80);
  assert.equal((await call('undo', { expectProject: token })).data.keptSec, 120);
  assert.equal((await call('redo', { expectProject: token })).data.keptSec, 80);
  const none = await call('redo', { expectProject: token });
  assert.equal(none.data.redone, false);
});

test('writes with a foreign or missing expectProject are refused and change nothing', async () => {
  const { call, m } = setup();
  for (const tool of ['apply_ops', 'undo', 'redo', 'save_project']) {
    for (const [expectProject, why] of [['p-someone-else', FOREIGN_PROJECT], [undefined, MISSING_PROJECT]]) {
      const r = await call(tool, { expectProject, ops: [{ op: 'del_range', start: 0, end: 5 }] });
      assert.equal(r.ok, false, tool);
      assert.equal(r.error, why);
    }
  }
  assert.equal(m.doc.kept, null);
  const ex = await call('export', { action: 'start', expectProject: 'nope' });
  assert.equal(ex.error, FOREIGN_PROJECT);
  const status = await call('export', { action: 'status' });
  assert.equal(status.ok, true, 'status needs no token');
});

test('save_project writes beside the recording without overwriting, then over its own file', async () => {
  const { call, m, written } = setup({ files: { '/rec/talk.velkaro': '{}' } });
  const token = m.token;
  await call('apply_ops', { expectProject: token, ops: [{ op: 'del_range', start: 1, end: 2 }] });
  const r = await call('save_project', { expectProject: token });
  assert.equal(r.ok, true, r.error);
  assert.equal(r.data.path, '/rec/talk-2.velkaro');
  assert.notEqual(r.data.projectToken, token);
  assert.deepEqual(JSON.parse(written['/rec/talk-2.velkaro']).kept, [[0, 1], [2, 120]]);
  assert.equal((await call('get_project_info')).data.unsavedWork, false);
  const again = await call('save_project', { expectProject: r.data.projectToken });
  assert.equal(again.data.path, '/rec/talk-2.velkaro');
  assert.equal(again.data.projectToken, r.data.projectToken);
  const bad = await call('save_project', { expectProject: r.data.projectToken, path: '/tmp/x.json' });
  assert.match(bad.error, /\.velkaro/);
});

test('get_transcript: the project\'s captions, else a subtitle file beside the recording', async () => {
  const srt = '1\n00:00:01,500 --> 00:00:03,000\nHello <i>there</i>\n\n2\n00:01:02,000 --> 00:01:04,250\nSecond\nline\n';
  const { call, m } = setup({ files: { '/rec/talk.srt': srt } });
  const file = (await call('get_transcript')).data;
  assert.equal(file.source, '/rec/talk.srt');
  assert.deepEqual(file.cues, [{ start: 1.5, end: 3, text: 'Hello there' }, { start: 62, end: 64.25, text: 'Second\nline' }]);
  await call('apply_ops', { expectProject: m.token, ops: [{ op: 'add_text', t: 4, zh: '字幕' }] });
  const own = (await call('get_transcript')).data;
  assert.equal(own.source, 'project');
  assert.equal(own.cues[0].text, '字幕');
  const vtt = parseSubtitles('WEBVTT\n\n00:05.000 --> 00:06.000 align:start\nvtt cue\n');
  assert.deepEqual(vtt, [{ start: 5, end: 6, text: 'vtt cue' }]);
});

test('export takes the agent\'s choices over the editor\'s and names the file', async () => {
  const { call, m, started } = setup();
  const bad = await call('export', { expectProject: m.token, fps: 25 });
  assert.match(bad.error, /24, 30 or 60/);
  const r = await call('export', { expectProject: m.token, aspect: '1:1', resolution: '4k', fps: 24, motionBlur: true, shutterAngle: 500 });
  assert.equal(r.ok, true, r.error);
  const a = started[0];
  assert.deepEqual([a.aspect, a.maxHeight, a.targetFps, a.motionBlur, a.motionBlurShutter], ['1:1', 2160, 24, true, 180]);
  assert.match(a.fileName, /^talk_agent_\d{6}\.mp4$/);
  const named = await call('export', { expectProject: m.token, filename: '../x' });
  assert.equal(named.ok, false);
  assert.equal(resolutionHeight('720p'), 720);
});

test('without a project: info answers, editing tools say what to do, unknown tools are named', async () => {
  const { call } = setup({ model: false });
  const info = await call('get_project_info');
  assert.equal(info.ok, true);
  assert.equal(info.data.sourcePath, null);
  assert.equal((await call('get_timeline')).error, NO_PROJECT);
  assert.equal((await call('apply_ops', { ops: [], expectProject: 'x' })).error, NO_PROJECT);
  assert.match((await call('teleport')).error, /no tool "teleport"/);
});

test('interface tools are the editor\'s only when addressed to it', () => {
  const cases = [
    ['list_ui_targets', {}, true],
    ['list_ui_targets', { window: 'zoom-export' }, true],
    ['find_text', { window: 'settings' }, false],
    ['scroll_to_target', { window: ' settings ' }, false],
    ['get_timeline', { window: 'settings' }, true],
  ];
  for (const [tool, args, want] of cases) assert.equal(editorAnswers(tool, args), want, `${tool} ${JSON.stringify(args)}`);
});

test("get_timeline lists the zoom blocks the editor shows: the automatic plan until one is adopted", async () => {
  const { call, m } = setup();
  const auto = (await call('get_timeline')).data;
  assert.equal(auto.cameraMode, 'auto');
  assert.deepEqual(auto.zoomSegments.map((z) => [z.start, z.end, z.auto]), [[2, 6, true], [30, 34, true]]);
  m.apply([{ op: 'zoom_adopt', segments: [{ id: 'a1', start: 2, end: 6, zoom: 2 }] }]);
  const manual = (await call('get_timeline')).data;
  assert.deepEqual(manual.zoomSegments.map((z) => [z.start, z.end, z.auto]), [[2, 6, undefined]]);
});
