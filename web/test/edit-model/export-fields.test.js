// The page's export requests against the field table the back end's reader is built
// from: every key the page sends is a field there, with a value of that field's kind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import table from '../../src/lib/edit-model/export-fields.json' with { type: 'json' };
import newProjectFile from '../../src/lib/edit-model/new-project-request.json' with { type: 'json' };
import { newProjectRequest } from '../../src/lib/edit-model/new-project.js';
import { exportArgs } from '../../src/lib/edit-model/export-args.js';
import { sampleProject, sampleRequest } from './export-sample.js';

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const isInt = (lo, hi) => (v) => Number.isInteger(v) && v >= lo && v <= hi;
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const listOf = (one) => (v) => Array.isArray(v) && v.every(one);
const records = listOf(isRecord);

// What a value of each kind must be (the kinds' texts in the table say the same).
const KINDS = {
  string: (v) => typeof v === 'string',
  number: isNum,
  boolean: (v) => typeof v === 'boolean',
  u32: isInt(0, 4294967295),
  i32: isInt(-2147483648, 2147483647),
  i64: (v) => Number.isSafeInteger(v),
  number_list: listOf(isNum),
  number_lists: listOf(listOf(isNum)),
  voiceover_takes: listOf((t) => Array.isArray(t) && t.length === 5 && typeof t[0] === 'string' && t.slice(1).every(isNum)),
  text_configs: records,
  sticker_configs: records,
  insert_configs: records,
  transition_configs: records,
  cover_transition: isRecord,
  avatar_clips: records,
  chapter_spans: records,
  pip_video_clips: records,
  spot_segs: records,
  sfx_cues: records,
};

const fields = new Map(table.fields.map((f) => [f.key, f]));

// The keys that are no field of the table, or whose value is not of the field's kind.
function problems(request) {
  const out = [];
  for (const [key, value] of Object.entries(request)) {
    if (value === undefined || value === null) continue;
    const f = fields.get(key);
    if (!f) out.push(`${key}: not a field of export-fields.json`);
    else if (!KINDS[f.kind](value)) out.push(`${key}: ${JSON.stringify(value).slice(0, 80)} is not ${table.kinds[f.kind]}`);
  }
  for (const f of table.fields) if (f.required && !(f.key in request)) out.push(`${f.key}: required, missing`);
  return out;
}

test('the table names each field once, with a kind it describes', () => {
  assert.equal(fields.size, table.fields.length);
  assert.deepEqual(Object.keys(KINDS).sort(), Object.keys(table.kinds).sort());
  for (const f of table.fields) assert.ok(f.kind in table.kinds, f.key);
  assert.deepEqual(table.fields.filter((f) => f.required).map((f) => f.key), ['aspect']);
});

test('the editor request of a project that uses every part reads as the table says', () => {
  const request = sampleRequest();
  assert.deepEqual(problems(request), []);
  // The parts that the sample uses all reach the request.
  for (const key of ['userTexts', 'inserts', 'transitions', 'chapterBar', 'userStickers', 'spotlightSegs', 'voiceoverClips', 'sfxCues',
    'avatars', 'pipVideos', 'coverTransition', 'webcamX', 'bgmPath', 'userHighlights', 'cursorHiddenRanges', 'audioGainRanges']) {
    assert.ok(key in request, key);
  }
});

test('a request with a key the table does not know, or of another kind, is caught', () => {
  const request = sampleRequest();
  assert.deepEqual(problems({ ...request, musicVolume: 0.3 }), ['musicVolume: not a field of export-fields.json']);
  assert.equal(problems({ ...request, clickSound: true }).length, 1);
  assert.equal(problems({ ...request, userOffset: 12.5 }).length, 1);
});

test('the back end\'s request for a project with no edit is the dialog\'s, and reads as the table says', () => {
  // Stale when a part changes what an untouched project exports: node web/scripts/new-project-request.mjs
  assert.deepEqual(newProjectFile, newProjectRequest());
  assert.deepEqual(problems(newProjectFile), []);
  for (const place of ['saveDir', 'fileName', 'reveal']) assert.equal(newProjectFile[place], undefined, place);
});

test('the cursor, click sound, canvas and sound volumes go out as the factors and style the export reads', () => {
  const m = sampleProject();
  const a = exportArgs(m.registry, m.doc, {});
  // 150 % cursor, the click sound on at 60 %, an 80 % picture on the canvas, the recording at 80 %.
  assert.deepEqual([a.cursorScale, a.clickSound, a.clickSoundVolume, a.canvasScale, a.originalVolume], [1.5, 1, 0.6, 0.8, 0.8]);
  m.apply([{ op: 'set_cursor', clickSound: false }]);
  assert.equal(exportArgs(m.registry, m.doc, {}).clickSound, 0);
});
