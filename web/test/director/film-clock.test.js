// One clock from prompt to film: a 56 s recording with 30.13-38.18 cut out. Every time the
// prompt commands get lies on the 47.95 s film and matches the edit's time map; a model
// that answers in film seconds, as the prompts ask, gets its lines on the recording where
// the film plays them: none inside the cut, the last one reaching the film's end, each
// take mixed at its film second.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createDirectorSession } from '../../src/lib/director/session.js';
import { narrationClips } from '../../src/lib/director/narration-model.js';
import { buildTimeMap } from '../../src/lib/timeline/time-map.js';
import { filmClock, clockArgs, linesOnSource } from '../../src/lib/director/film-clock.js';
import { fakeBackend, fakeModel, editModel as fakeEditModel } from './fakes.js';

const DURATION = 56;
const KEPT = [[0, 30.13], [38.18, 56]];
const FILM = 56 - (38.18 - 30.13);

// What the scan of the recording saw, in source seconds.
const SCAN = {
  schemaVersion: '0.1',
  video: { duration: DURATION, width: 1920, height: 1080 },
  events: [
    { t: 22.8, type: 'click', target: 'Settings' },
    { t: 34, type: 'typed', text: 'inside the cut' },
    { t: 45.5, type: 'typed', text: 'project' },
  ],
  scenes: [
    { t: 13.8, text: 'Welcome' },
    { t: 33, text: 'cut away' },
    { t: 40, text: 'Project settings' },
    { t: 55.9, text: 'Done' },
  ],
  trackers: [],
  cutscenes: [[31, 37], [39, 41]],
  keyframes: [],
  motion: { moving: [[20, 32]] },
  fullFrames: [],
};

// Lines the way the prompt asks for them: seconds of the finished film.
const ANSWER = [
  { tStart: 2, tEnd: 8, narration: 'This is the welcome screen.' },
  { tStart: 28, tEnd: 34, narration: 'We open the settings.' },
  { tStart: 40, tEnd: FILM, narration: 'And the project is saved.' },
];
const REPLIES = {
  'PROMPT story plan': '{"chosen":{"throughline":"a tour"}}',
  'PROMPT hook': '{"at": 31.95, "line": "Here it is.", "why": "settings"}',
  'PROMPT opener': 'A quick tour.',
  'PROMPT whole': JSON.stringify(ANSWER),
  'PROMPT review': '[]',
};

const editModel = () => fakeEditModel({ sourcePath: '/rec/talk.mp4', duration: DURATION, kept: KEPT });

function session() {
  const be = fakeBackend({ mcp_busy_report: () => true, ai_director_scan: () => SCAN });
  const m = editModel();
  m.apply([{ op: 'set_narration_voice', brief: { style: 'talkthrough', language: 'en' } }]);
  return { be, m, s: createDirectorSession({ invoke: be.invoke, getModel: () => m, makeModel: () => fakeModel(REPLIES) }) };
}

// Every time a projected timeline carries, by where it lies.
function timesOf(p) {
  const out = [];
  for (const key of ['events', 'scenes', 'gameEvents', 'visualNotes', 'userNotes']) for (const e of p[key] ?? []) if (typeof e.t === 'number') out.push([key, e.t]);
  for (const key of ['compressed', 'fastForward', 'cutscenes', 'moving']) for (const [a, b] of p[key] ?? []) out.push([key, a], [key, b]);
  for (const c of p.cuts ?? []) out.push(['cuts', typeof c === 'number' ? c : Array.isArray(c) ? c[0] : c.at]);
  return out;
}

const near = (a, b) => Math.abs(a - b) < 0.01;

test('the prompt commands get the recording on the film: times within the film, as the map places them, the cut as a seam', async () => {
  const { be, m, s } = session();
  const map = m.map();
  assert.ok(near(map.outputDuration, FILM));
  await s.draftNarration({});
  const payloads = be.calls.filter((c) => /_prompt$/.test(c.cmd) && c.args.payload).map((c) => [c.cmd, c.args.payload.projected ?? c.args.payload.timeline]);
  assert.ok(payloads.filter(([, p]) => p).length >= 4, payloads.map(([c]) => c).join());
  for (const [cmd, p] of payloads) {
    if (!p) continue;
    assert.ok(near(p.video.duration, FILM), cmd);
    assert.equal(p.video.sourceDuration, undefined, `${cmd}: one length, the film's`);
    for (const [key, t] of timesOf(p)) assert.ok(t >= 0 && t <= FILM + 1e-6, `${cmd} ${key} ${t} lies outside the film`);
    // The screen text and the typing as the film shows them; what the cut took is gone.
    assert.deepEqual(p.scenes.map((x) => [x.t, x.text]), [[13.8, 'Welcome'], [31.95, 'Project settings'], [47.85, 'Done']], cmd);
    assert.deepEqual(p.events.map((x) => [x.t, x.type]), [[22.8, 'click'], [37.45, 'typed']], cmd);
    const onFilm = (list) => list.filter((x) => map.isKept(x.t)).map((x) => Math.round(map.toOutput(x.t) * 1000) / 1000);
    assert.deepEqual(p.scenes.map((x) => x.t), onFilm(SCAN.scenes), cmd);
    assert.deepEqual(p.events.map((x) => x.t), onFilm(SCAN.events), cmd);
    // A talk-through has no cutscenes: a game's stretches are given only for a game.
    assert.equal(p.cutscenes, undefined, cmd);
    if (p.moving) assert.deepEqual(p.moving, [[20, 30.13]], cmd);
    assert.deepEqual(p.cuts, [{ at: 30.13, cutSec: 8.05 }], cmd);
  }
});

test('an answer in film seconds lands on the recording where the film plays it: none inside the cut, the last to the end', async () => {
  const { be, m, s } = session();
  const map = m.map();
  const end = await s.start({});
  assert.equal(end.status, 'done', JSON.stringify(end.steps.filter((x) => x.error).map((x) => [x.id, x.error])));
  const lines = m.doc.narration.lines;
  assert.deepEqual(lines.map((l) => [l.tStart, l.tEnd]), [
    [2, 8],
    [28, 42.05],
    [48.05, 56],
  ]);
  for (const l of lines) assert.ok(map.isKept(l.tStart), `${l.tStart} is inside the cut`);
  // Each line is heard at the film second the model gave it.
  const clips = narrationClips(m.doc, map);
  assert.deepEqual(clips.map((c) => c[1]), ANSWER.map((a) => a.tStart));
  // The fitter knows where the film jumps.
  assert.deepEqual(be.calls.find((c) => c.cmd === 'director_fit_slots').args.payload.seams, [30.13]);
  // Voicing got each line's stretch of the film; the check read film and recording times.
  const voice = be.calls.find((c) => c.cmd === 'director_voice_narration').args.segments;
  assert.deepEqual(voice.map((x) => Math.round(x.slot * 100) / 100), [6, 6, Math.round((FILM - 40) * 100) / 100]);
  const check = be.calls.find((c) => c.cmd === 'film_precheck').args.payload;
  assert.ok(near(check.duration, FILM));
  assert.deepEqual(check.lines.map((l) => [l.start, l.srcStart]), [[2, 2], [28, 28], [40, 48.05]]);
  assert.ok(near(check.lines[2].srcEnd, 56));
  // The agents read both clocks, each named.
  const part = m.registry.timelineParts[0](m.doc, { map });
  assert.deepEqual(part.narration.map((l) => [l.start, l.outputStart, l.end, l.outputEnd]), [
    [2, 2, 8, 8],
    [28, 28, 42.05, 34],
    [48.05, 40, 56, 47.95],
  ]);
});

test('the clock maps a film second on a seam to the recording after the cut, a stretch ending there to before it', () => {
  const clock = filmClock({ clock: clockArgs(buildTimeMap({ duration: DURATION, kept: KEPT, speeds: [[40, 50, 2]] })) });
  assert.ok(near(clock.length, FILM - 5));
  const rows = [
    // film [start, end] → source [start, end]
    [[0, 30.13], [0, 30.13]],
    [[30.13, 31.95], [38.18, 40]],
    [[31.95, 36.95], [40, 50]],
    [[29, 60], [29, 56]],
  ];
  for (const [film, src] of rows) {
    const [l] = linesOnSource(clock, [{ tStart: film[0], tEnd: film[1] }]);
    assert.ok(near(l.tStart, src[0]) && near(l.tEnd, src[1]), `${film} → ${l.tStart}-${l.tEnd}`);
  }
  // No edit: both clocks are one.
  const same = filmClock({ duration: 30 });
  assert.equal(same.toSource(12.5), 12.5);
  assert.equal(same.toFilm(12.5), 12.5);
});

test("the project's lines voiced again and checked on the film: each slot its stretch of the film, the end of the film where a take is cut", async () => {
  const { be, m, s } = session();
  // Lines on the recording: the second runs over the cut, the last to the recording's end.
  m.apply([{ op: 'set_narration', lines: [[2, 8], [28, 42.05], [48.05, 56]].map(([tStart, tEnd], k) => ({ tStart, tEnd, text: `line ${k}` })) }]);
  be.handlers.director_voice_narration = (a) => a.segments.map((x, k) => ({ path: `/tmp/again_${k}.wav`, duration: x.slot + (k === 2 ? 2 : -1) }));
  const out = await s.voiceNarration({});
  const slots = be.calls.filter((c) => c.cmd === 'director_voice_narration').at(-1).args.segments.map((x) => Math.round(x.slot * 100) / 100);
  assert.deepEqual(slots, [6, 6, Math.round((FILM - 40) * 100) / 100]);
  const last = m.doc.narration.lines[2];
  assert.deepEqual(out.truncated.map((x) => [x.id, Math.round(x.clipSec * 100) / 100]), [[last.id, Math.round((FILM - 40) * 100) / 100]]);
});
