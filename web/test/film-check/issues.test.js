import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reportIssues, placeIssues, fixOps } from '../../src/lib/film-check/issues.js';
import { openProject } from '../panels/fixture.js';

test('issues at output seconds land on the recording and their fixes become ops', () => {
  const m = openProject(60);
  m.apply([{ op: 'del_range', start: 10, end: 20 }]);
  const report = {
    verdict: 'fix',
    issues: [
      { at: 15, kind: 'caption_flash', severity: 'high', say: 'caption too small', fix: { op: 'edit_sub', t: 25, size: 48 } },
      { t: 2, kind: 'dead_air', severity: 'low', message: 'loud start', fix: { op: 'set_volume', start: 0, end: 3, gain: 0.6 } },
      { time: 40, kind: 'narration_flat', severity: 'mid', text: 'long still stretch', fix: { op: 'warp_time' } },
      { at: 5, area: 'cards', text: 'card hard to read' },
    ],
  };
  const issues = placeIssues(reportIssues(report), m.map());
  assert.deepEqual(issues.map((i) => [i.outputT, i.sourceT, i.blocking]), [[15, 25, true], [2, 2, false], [40, 50, true], [5, 5, false]]);
  assert.deepEqual(issues.map((i) => i.label), ['caption too small', 'loud start', 'long still stretch', 'card hard to read']);
  const { ops, skipped } = fixOps(issues, m.registry.ops);
  assert.deepEqual(ops.map((o) => o.op), ['edit_sub', 'set_volume']);
  assert.deepEqual(skipped.map((s) => s.reason), ['unknown fix "warp_time"', 'no suggested fix']);
  const r = m.apply(ops);
  assert.equal(r.applied.map((a) => a.op).join(), 'set_volume', 'no caption at 25 s: the edit is refused, the volume applies');
});

test('the film input holds captions, cards and voice lines in output seconds', async () => {
  const { filmInput } = await import('../../src/lib/film-check/issues.js');
  const m = openProject(60);
  m.apply([{ op: 'del_range', start: 0, end: 10 }]);
  m.apply([
    { op: 'add_text', t: 20, dur: 2, en: 'hello' },
    { op: 'add_insert', t: 30, path: '/rec/card.png', duration: 3 },
    { op: 'add_voice_clip', path: '/rec/vo.wav', t: 40, dur: 2 },
  ]);
  const input = filmInput(m.doc, m.map(), { when: 'after_export', outPath: '/rec/out.mp4' });
  assert.deepEqual(input.captions.map((c) => [c.start, c.end, c.text]), [[10, 12, 'hello']]);
  assert.deepEqual(input.cards.map((c) => [c.start, c.end]), [[20, 23]]);
  assert.deepEqual(input.lines.map((l) => [l.start, l.end]), [[33, 35]], 'after the 3 s card');
  assert.equal(input.duration, 53);
  assert.deepEqual([input.lang, input.when, input.outPath], ['en', 'after_export', '/rec/out.mp4']);
});

test('the header counts the issues; blocking ones stop the export of the state they were found on', async () => {
  const { issueSummary, exportBlockers, reportIssues } = await import('../../src/lib/film-check/issues.js');
  const issues = reportIssues({ issues: [{ kind: 'dead_air', severity: 'high', at: 3, say: 'silence' }], score: { timing: 40, picture: 90, sound: 80, text: 70 } });
  assert.deepEqual(issueSummary(issues), { total: 1, blocking: 1 });
  const doc = { id: 'before' };
  const check = { when: 'before_export', issues, doc };
  assert.equal(exportBlockers(check, doc).length, 1);
  assert.equal(exportBlockers(check, { id: 'edited since' }).length, 0);
  assert.equal(exportBlockers({ ...check, when: 'after_export' }, doc).length, 0);
  assert.equal(exportBlockers(null, doc).length, 0);
});
