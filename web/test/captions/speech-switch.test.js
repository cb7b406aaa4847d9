import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createProject, serializeProject, parseProject } from '../../src/lib/edit-model/document.js';
import { installCaptionOps } from '../../src/lib/captions/cues.js';
import { speechCaptionOps, needsTranscript } from '../../src/lib/captions/speech-switch.js';

const cues = [
  { start: 1, end: 2, text: 'hello there' },
  { start: 3, end: 4.5, text: 'second line' },
];

test('the captions switch: on makes the speech captions once, off takes them, undo brings both back; the switch is saved', () => {
  const registry = coreRegistry();
  installCaptionOps(registry);
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/r/a.mp4', duration: 10 }) });
  m.apply([{ op: 'add_text', t: 6, dur: 1, en: 'my own' }]);
  assert.equal(needsTranscript(m.doc), true);
  m.apply(speechCaptionOps(m.doc, true, cues));
  assert.equal(m.doc.speechCaptions, true);
  assert.equal(m.doc.subtitles.length, 3);
  // On again with a new transcript: replaced, not doubled; the person's own caption stays.
  m.apply(speechCaptionOps(m.doc, true, cues));
  assert.equal(m.doc.subtitles.length, 3);
  assert.equal(needsTranscript(m.doc), false);
  m.apply(speechCaptionOps(m.doc, false));
  assert.deepEqual(m.doc.subtitles.map((c) => c.text), ['my own']);
  assert.equal(m.doc.speechCaptions, false);
  m.undo();
  assert.equal(m.doc.speechCaptions, true);
  assert.equal(m.doc.subtitles.length, 3);
  // Saved and read again, the switch is on.
  assert.equal(parseProject(registry, serializeProject(m.doc)).speechCaptions, true);
});

test('a caption the recogniser was unsure of stays marked rough through a save; a project saved before loads as it was', () => {
  const registry = coreRegistry();
  installCaptionOps(registry);
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/r/a.mp4', duration: 10 }) });
  m.apply(speechCaptionOps(m.doc, true, [cues[0], { start: 3, end: 4.5, text: "hey i'm a sigh", rough: true }]));
  const back = parseProject(registry, serializeProject(m.doc));
  assert.deepEqual(back.subtitles.map((c) => [c.text, c.rough ?? false]), [['hello there', false], ["hey i'm a sigh", true]]);
  // A project whose captions carry no such mark reads as before.
  const old = JSON.parse(serializeProject(m.doc));
  for (const c of old.subtitles) delete c.rough;
  assert.ok(parseProject(registry, JSON.stringify(old)).subtitles.every((c) => !('rough' in c)));
});
