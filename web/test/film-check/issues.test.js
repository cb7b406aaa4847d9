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
