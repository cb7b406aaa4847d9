// The narration's part of the edit model: the director's result in one op, editing,
// moving and deleting lines (refused with a reason when they name no line), the agents'
// view, and the takes placed on the film for the export.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installNarration, narrationClips, narrationOp } from '../../src/lib/director/narration-model.js';

class OpError extends Error {}

// The least of an edit model: fields normalised after each op, refused ops leave the doc.
function miniModel(duration = 30) {
  const r = { fields: new Map(), ops: new Map(), timelineParts: [], exportParts: [] };
  r.defineField = (n, f) => r.fields.set(n, f);
  r.defineOp = (n, o) => r.ops.set(n, o);
  r.defineTimelinePart = (f) => r.timelineParts.push(f);
  r.defineExportPart = (f) => r.exportParts.push(f);
  installNarration(r, { OpError });
  let doc = { duration, idSeq: 0, narration: r.fields.get('narration').defaults() };
  const ctx = (work) => ({ duration, newId: (p) => `${p}${++work.idSeq}` });
  return {
    r,
    get doc() {
      return doc;
    },
    apply(op) {
      const work = structuredClone(doc);
      try {
        const out = r.ops.get(op.op).apply(work, op, ctx(work));
        work.narration = r.fields.get('narration').normalize(work.narration, work);
        doc = work;
        return out;
      } catch (e) {
        if (e instanceof OpError) return { error: e.message };
        throw e;
      }
    },
  };
}

const VOICED = [
  { tStart: 12, tEnd: 16, narration: 'Second.', take: { path: '/v/b.wav', duration: 2.5 } },
  { tStart: 2, tEnd: 6, narration: 'First.', take: { path: '/v/a.wav', duration: 3.1, inOffset: 0, lufs: -16.2 } },
];

test('the director result goes in as one op, with the checks that changed a line and the dropped ones', () => {
  const m = miniModel();
  const diff = {
    lines: [{ seg: { tStart: 2 }, changed: true, from: 'First, long.', notes: ['shortened "First, long."'] }],
    dropped: [{ seg: { tStart: 20, narration: 'Gone.' }, notes: ['no proof'] }],
  };
  assert.deepEqual(m.apply(narrationOp(VOICED, diff)), { lines: 2 });
  const lines = m.doc.narration.lines;
  assert.deepEqual(lines.map((l) => [l.id, l.tStart, l.text]), [['n2', 2, 'First.'], ['n1', 12, 'Second.']]);
  assert.deepEqual(lines[0].checks, ['shortened "First, long."']);
  assert.equal(lines[0].from, 'First, long.');
  assert.deepEqual(m.doc.narration.dropped, [{ t: 20, text: 'Gone.', checks: ['no proof'] }]);
});

test('editing, moving and deleting lines; refusals name the reason', () => {
  const m = miniModel(20);
  m.apply(narrationOp(VOICED));
  const [a, b] = m.doc.narration.lines;
  m.apply({ op: 'edit_narration', id: a.id, text: 'First, again.' });
  assert.equal(m.doc.narration.lines[0].text, 'First, again.');
  assert.equal(m.doc.narration.lines[0].take, null, 'new words need a new take');
  assert.equal(m.doc.narration.lines[0].from, 'First.');
  m.apply({ op: 'move_narration', id: b.id, t: 19 });
  assert.deepEqual([m.doc.narration.lines[1].tStart, m.doc.narration.lines[1].tEnd], [16, 20], 'kept inside the recording');
  m.apply({ op: 'move_narration', id: b.id, t: 0 });
  assert.deepEqual(m.doc.narration.lines.map((l) => l.id), [b.id, a.id], 'lines stay in time order');
  const cases = [
    [{ op: 'edit_narration', id: 'nope', text: 'x' }, 'no narration line "nope"'],
    [{ op: 'edit_narration', id: a.id, text: '  ' }, 'a line needs words; delete it instead'],
    [{ op: 'move_narration', id: a.id, t: 'soon' }, '"t" must be a number of seconds'],
    [{ op: 'set_narration', lines: 'x' }, '"lines" must be a list'],
  ];
  for (const [op, error] of cases) assert.deepEqual(m.apply(op), { error }, JSON.stringify(op));
  m.apply({ op: 'del_narration', id: a.id });
  assert.deepEqual(m.doc.narration.lines.map((l) => l.id), [b.id]);
});

test('the agents see the lines and takes; the export places the takes on the film', () => {
  const m = miniModel();
  m.apply(narrationOp(VOICED));
  const view = m.r.timelineParts[0](m.doc);
  assert.deepEqual(view.voiceoverTakes.map((t) => [t.track, t.start, t.path, t.lufs]), [['narration', 2, '/v/a.wav', -16.2], ['narration', 12, '/v/b.wav', undefined]]);
  // A cut from 4 s to 10 s: the second take moves six seconds earlier.
  const map = { toOutput: (t) => (t < 4 ? t : t < 10 ? 4 : t - 6), isKept: (t) => t < 4 || t >= 10 };
  assert.deepEqual(narrationClips(m.doc, map), [['/v/a.wav', 2, 0, 3.1, 1], ['/v/b.wav', 6, 0, 2.5, 1]]);
  // A line moved into the cut is not lost: it plays where the film resumes, and the agents' view says so.
  const first = m.doc.narration.lines[0].id;
  m.apply({ op: 'move_narration', id: first, t: 5 });
  assert.deepEqual(m.r.exportParts[0](m.doc, { edited: map }), { voiceoverClips: [['/v/a.wav', 4, 0, 3.1, 1], ['/v/b.wav', 6, 0, 2.5, 1]] });
  const line = m.r.timelineParts[0](m.doc, { map }).narration.find((l) => l.id === first);
  assert.deepEqual([line.inCut, line.outputStart], [true, 4]);
  assert.equal(m.r.timelineParts[0](m.doc, { map }).narration.find((l) => l.id !== first).inCut, undefined);
});

test('a line the checks dropped is kept anyway at its place, unvoiced, with its words; the reason reads in plain words', async () => {
  const m = miniModel();
  const diff = { lines: [], dropped: [{ seg: { tStart: 20.6, tEnd: 27.4, narration: 'Now we open the project.' }, notes: ['[evidence lag] named too early: #3 20.6s-27.4s「project」 at 40s +8.6s next'] }] };
  m.apply(narrationOp(VOICED, diff));
  assert.deepEqual(m.doc.narration.dropped, [{ t: 20.6, tEnd: 27.4, text: 'Now we open the project.', checks: ['[evidence lag] named too early: #3 20.6s-27.4s「project」 at 40s +8.6s next'] }]);
  assert.deepEqual(m.apply({ op: 'keep_dropped_narration', index: 0 }), { id: 'n3' });
  assert.deepEqual(m.doc.narration.lines.map((l) => [l.tStart, l.tEnd, l.text, l.take]), [[2, 6, 'First.', m.doc.narration.lines[0].take], [12, 16, 'Second.', m.doc.narration.lines[1].take], [20.6, 27.4, 'Now we open the project.', null]]);
  assert.deepEqual(m.doc.narration.dropped, []);
  assert.match(m.apply({ op: 'keep_dropped_narration', index: 0 }).error, /no dropped line/);
  // Each check's reason in both languages, without its technical note.
  const { checkReason } = await import('../../src/lib/director/narration.js');
  const { default: STRINGS } = await import('../../src/pages/editor/director/strings.js');
  for (const [note, key] of [
    ['[evidence lag] named too early: #3 20.6s「project」', 'director.check.evidenceLag'],
    ['[repeats] said twice', 'director.check.repeats'],
    ['shortened "First, long."', 'director.check.other'],
  ]) {
    assert.equal(checkReason(note), key, note);
    for (const lang of ['en', 'zh']) assert.ok(STRINGS[lang][key], `${lang} ${key}`);
  }
  for (const key of Object.keys(STRINGS.en).filter((k) => k.startsWith('director.check.'))) assert.ok(STRINGS.zh[key], key);
});
