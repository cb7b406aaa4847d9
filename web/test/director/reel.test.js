// The highlight reel of an agent's video with a duration: the length is read or refused,
// the selection is asked with the project as it stands (what is cut out skipped, marks,
// speed changes, the agent's stretch), and the picked segments become the project's cut,
// never bringing back a stretch already cut out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createProject } from '../../src/lib/edit-model/document.js';
import { reelTarget, reelRequest, reelCuts } from '../../src/lib/director/reel.js';

function project(cuts = [], extra = []) {
  const registry = coreRegistry();
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/rec/session.mp4', duration: 90 }) });
  const ops = [...cuts.map(([start, end]) => ({ op: 'del_range', start, end })), ...extra];
  if (ops.length) m.apply(ops, { label: 'before' });
  return m;
}

test('the duration asks for a reel of that length; absent or null is the full-length cut; anything else is refused', () => {
  for (const [duration, want] of [[undefined, null], [null, null], [30, 30], [12.5, 12.5], [300, 300]]) {
    assert.equal(reelTarget(duration), want, String(duration));
  }
  for (const bad of ['60', 0, -5, NaN, Infinity, true, [30], {}]) {
    assert.throws(() => reelTarget(bad), /duration must be a number of seconds/, String(bad));
  }
});

test('the selection is asked to skip what is cut out, prefer the marks, count the speed changes and keep to the range', () => {
  const m = project([[0, 5], [60, 70]], [{ op: 'add_mark', t: 33, label: 'here' }, { op: 'set_speed', start: 40, end: 50, speed: 2 }]);
  const req = reelRequest(m.doc, 30);
  assert.equal(req.videoPath, '/rec/session.mp4');
  assert.equal(req.targetSecs, 30);
  assert.deepEqual(req.userEvents, [
    [0, 5, 'skip', 1],
    [60, 10, 'skip', 1],
    [33, 0, 'pending', 0],
  ]);
  assert.deepEqual(req.userSpeedRanges, [[40, 50, 2]]);
  assert.ok(!('srcWindow' in req));
  // An uncut project skips nothing.
  assert.deepEqual(reelRequest(project().doc, 20).userEvents, []);
  const cases = [
    [[20, 50], [20, 50]],
    [[50, 20], null],
    [[20], null],
    [['20', '50'], null],
    [null, null],
  ];
  for (const [range, want] of cases) assert.deepEqual(reelRequest(m.doc, 30, range).srcWindow ?? null, want, JSON.stringify(range));
});

test('the picked segments become the cut, within what the project still keeps', () => {
  const cases = [
    // [name, cuts made before, reel segments, kept after]
    ['an uncut recording', [], [[10, 18], [42, 48]], [[10, 18], [42, 48]]],
    ['segments out of order and touching', [], [[42, 48], [10, 14], [14, 18]], [[10, 18], [42, 48]]],
    ['a stretch cut before stays cut', [[12, 15]], [[10, 18], [42, 48]], [[10, 12], [15, 18], [42, 48]]],
    ['the reel keeps everything left', [[0, 10], [18, 90]], [[10, 18]], [[10, 18]]],
    ['a segment past the end', [], [[80, 95]], [[80, 90]]],
  ];
  for (const [name, before, segments, want] of cases) {
    const m = project(before);
    const ops = reelCuts(m.doc, segments);
    const r = m.apply(ops, { label: 'Highlight reel' });
    assert.deepEqual(r.rejected, [], name);
    assert.deepEqual(m.doc.kept ?? [[0, 90]], want, name);
  }
});

test('a reel that keeps nothing of the project is refused, leaving the project whole', () => {
  for (const [before, segments] of [[[], []], [[], null], [[[30, 60]], [[35, 55]]], [[], [[95, 99]]]]) {
    const m = project(before);
    assert.throws(() => reelCuts(m.doc, segments), /found no moments to keep/, JSON.stringify(segments));
  }
});
