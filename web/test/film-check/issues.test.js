import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reportIssues, placeIssues, fixOps, resolveFixes, FIX_HELP } from '../../src/lib/film-check/issues.js';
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
  assert.deepEqual(skipped.map((s) => s.reason), ['there is no automatic fix for "warp_time"', 'no suggested fix']);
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

test("the film input holds the narration's voiced lines, each slot ending where the next voiced line starts", async () => {
  const { filmInput } = await import('../../src/lib/film-check/issues.js');
  const { installNarration } = await import('../../src/lib/director/narration-model.js');
  const m = openProject(60, [installNarration]);
  m.apply([{ op: 'del_range', start: 0, end: 10 }]);
  m.apply([{ op: 'set_narration', lines: [
    { id: 'a', tStart: 12, tEnd: 20, text: 'A take longer than its slot.', take: { path: '/rec/a.wav', duration: 15.3 } },
    { id: 'b', tStart: 23.24, tEnd: 30, text: 'The next line.', take: { path: '/rec/run.wav', duration: 3, inOffset: 0 } },
    { id: 'c', tStart: 30, tEnd: 34, text: 'Same run.', take: { path: '/rec/run.wav', duration: 3, inOffset: 3 } },
    { id: 'd', tStart: 40, tEnd: 44, text: 'Not voiced.' },
  ] }]);
  const input = filmInput(m.doc, m.map(), {});
  assert.deepEqual(input.lines.map((l) => [l.start, l.end, l.audio, l.inOffset, l.continues, l.director]), [
    [2, 13.24, '/rec/a.wav', 0, false, true],
    [13.24, 20, '/rec/run.wav', 0, true, true],
    [20, 50, '/rec/run.wav', 3, false, true],
  ]);
});

test('the header counts the issues; blocking ones stop the export until the check or the person lifts them', async () => {
  const { issueSummary, exportBlockers, reportIssues, acknowledgeBlockers, carryAcknowledged } = await import('../../src/lib/film-check/issues.js');
  const issues = reportIssues({ issues: [{ kind: 'dead_air', severity: 'high', at: 3, say: 'silence' }], score: { timing: 40, picture: 90, sound: 80, text: 70 } });
  assert.deepEqual(issueSummary(issues), { total: 1, blocking: 1 });
  const doc = { id: 'before', sourcePath: '/rec/a.mp4' };
  const check = { when: 'before_export', issues, doc, source: '/rec/a.mp4' };
  assert.equal(exportBlockers(check, doc).length, 1);
  // An edit that mends nothing does not lift the block; another project's check is not its.
  assert.equal(exportBlockers(check, { id: 'edited since', sourcePath: '/rec/a.mp4' }).length, 1);
  assert.equal(exportBlockers(check, { id: 'another', sourcePath: '/rec/b.mp4' }).length, 0);
  assert.equal(exportBlockers({ ...check, when: 'after_export' }, doc).length, 0);
  assert.equal(exportBlockers(null, doc).length, 0);
  // The check run again without the issue lifts it; the person's "export anyway" does,
  // and a check that finds the same issue again keeps it let pass.
  assert.equal(exportBlockers({ ...check, issues: [] }, doc).length, 0);
  const passed = acknowledgeBlockers(check);
  assert.equal(exportBlockers(passed, doc).length, 0);
  assert.equal(exportBlockers(carryAcknowledged({ ...check }, passed), doc).length, 0);
  const other = reportIssues({ issues: [{ kind: 'voice_cut', severity: 'high', at: 9, say: 'cut off' }] });
  assert.equal(exportBlockers(carryAcknowledged({ ...check, issues: other }, passed), doc).length, 1, 'a new issue blocks');
  // A director run's own check before export counts as the check of the state it left.
  const { filmCheckOfRun } = await import('../../src/lib/film-check/issues.js');
  const m = openProject(60);
  const run = filmCheckOfRun(m, { verdict: 'fix', issues: [{ at: 0, kind: 'voice_cut', severity: 'high', say: 'The line at 0 is cut off before it finishes (4.1s lost)' }] });
  assert.deepEqual(exportBlockers(run, m.doc).map((i) => i.label), ['The line at 0 is cut off before it finishes (4.1s lost)']);
  assert.equal(filmCheckOfRun(m, null), null);
});

test("the check's own fix words become edit operations an agent can apply", async () => {
  const { resolveFixes } = await import('../../src/lib/film-check/issues.js');
  const captions = [
    [10, 2, 'Open the menu'],
    [12.2, 0.4, 'now'],
    [20, 0.3, 'alone'],
    [30, 0.3, 'first'],
    [31, 2, 'then this'],
  ];
  const flash = (at, into = 'previous') => ({ at, kind: 'caption_flash', severity: 'high', say: 'flash', fix: { op: 'merge_caption', into } });
  const cases = [
    // [issue, a caption after the fix as [start, end, text], how many captions are left, why]
    [flash(12.2), [10, 12.6, 'Open the menu now'], 4, 'merged into the previous'],
    [flash(12.2, 'next'), [10, 12.6, 'Open the menu now'], 4, 'the next is 7 s away: the previous, though not named first'],
    [flash(30), [30, 33, 'first then this'], 4, 'the previous is 10 s away: the next'],
    [flash(20), [20, 21, 'alone'], 5, 'no neighbour near: held for a second'],
    [{ ...flash(25) }, null, 5, 'no caption there: left as the check gave it'],
  ];
  for (const [issue, want, left, why] of cases) {
    const m = openProject(60);
    m.apply(captions.map(([t, dur, en]) => ({ op: 'add_text', t, dur, en })));
    const issues = resolveFixes(placeIssues(reportIssues({ issues: [issue] }), m.map()), m.doc);
    const { ops, skipped } = fixOps(issues, m.registry.ops);
    if (!want) {
      assert.deepEqual(skipped.map((s) => s.reason), [FIX_HELP.merge_caption], why);
      continue;
    }
    const r = m.apply(ops);
    assert.equal(r.rejected.length, 0, JSON.stringify(r.rejected));
    const after = m.doc.subtitles.map((c) => [Math.round(c.start * 100) / 100, Math.round(c.end * 100) / 100, c.text]);
    assert.ok(after.some((a) => JSON.stringify(a) === JSON.stringify(want)), `${why}: ${JSON.stringify(after)}`);
    assert.equal(after.length, left, why);
  }
});

// A 40 s recording whose first 5 s are cut: the fixes the check gives over stretches of
// the film become operations on the recording's seconds; what no operation can make is
// named with what makes it.
test("the check's fixes over stretches of the film become operations on the recording", () => {
  const m = openProject(40);
  m.apply([{ op: 'del_range', start: 0, end: 5 }]);
  const issue = (kind, fix) => ({ at: fix.range ? fix.range[0] : 0, kind, severity: 'mid', say: kind, fix });
  const report = {
    issues: [
      issue('dead_air', { op: 'add_line_or_speed_up', range: [3, 31] }),
      issue('black', { op: 'cut_range', range: [1, 2] }),
      issue('no_ending', { op: 'add_closing_or_trim', range: [32, 35] }),
      issue('no_hook', { op: 'add_opening_line' }),
      issue('sparse_narration', { op: 'redraft_denser' }),
    ],
  };
  const map = m.map();
  const issues = resolveFixes(placeIssues(reportIssues(report), map), m.doc, map);
  const { ops, from, skipped } = fixOps(issues, m.registry.ops);
  assert.deepEqual(ops, [
    { op: 'set_speed', start: 8, end: 36, speed: 4.67 },
    { op: 'del_range', start: 6, end: 7 },
    { op: 'del_range', start: 38.5, end: 40 },
  ]);
  assert.deepEqual(from.map((f) => f.fix), ['add_line_or_speed_up', 'cut_range', 'add_closing_or_trim']);
  assert.deepEqual(skipped.map((x) => [x.fix, x.reason]), [['add_opening_line', FIX_HELP.add_opening_line], ['redraft_denser', FIX_HELP.redraft_denser]]);
  const r = m.apply(ops);
  assert.equal(r.rejected.length, 0, JSON.stringify(r.rejected));
  // The 28 s gap plays in 6 s now.
  assert.ok(Math.abs(m.map().toOutput(36) - m.map().toOutput(8) - 6) < 0.05, String(m.map().toOutput(36) - m.map().toOutput(8)));
  // Without the film's time map the stretches are left as the check gave them.
  assert.deepEqual(fixOps(resolveFixes(placeIssues(reportIssues(report), map), m.doc), m.registry.ops).ops, []);

  // A caption in the gap keeps its pace: the rest of the gap is sped up around it.
  const c = openProject(40);
  c.apply([{ op: 'add_text', t: 20, dur: 2, en: 'words in the gap' }]);
  const gap = resolveFixes(placeIssues(reportIssues({ issues: [issue('dead_air', { op: 'add_line_or_speed_up', range: [8, 36] })] }), c.map()), c.doc, c.map());
  const sped = fixOps(gap, c.registry.ops);
  assert.deepEqual(sped.ops, [
    { op: 'set_speed', start: 8, end: 20, speed: 6.5 },
    { op: 'set_speed', start: 22, end: 36, speed: 6.5 },
  ]);
  c.apply(sped.ops);
  const shown = c.map().toOutput(22) - c.map().toOutput(20);
  assert.ok(Math.abs(shown - 2) < 1e-6, `the caption plays for ${shown} s`);
  assert.ok(c.map().toOutput(36) - c.map().toOutput(8) <= 6.05);
});
