import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildTimeMap } from '../../src/lib/timeline/time-map.js';
import { normalizeRanges, subtractRange, unionRange, setValuedRange, complement } from '../../src/lib/timeline/ranges.js';

const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-6, `${msg}: ${a} != ${b}`);

test('range sets: merge, cut, restore, complement', () => {
  const cases = [
    [normalizeRanges([[5, 8], [0, 2], [1, 3], [8, 9]]), [[0, 3], [5, 9]]],
    [normalizeRanges([[4, 2], [NaN, 3], [7, 7]]), [[2, 4]]],
    [subtractRange([[0, 10]], 3, 5), [[0, 3], [5, 10]]],
    [subtractRange([[0, 3], [5, 10]], 2, 6), [[0, 2], [6, 10]]],
    [subtractRange([[0, 10]], 0, 10), []],
    [unionRange([[0, 3], [5, 10]], 3, 5), [[0, 10]]],
    [complement([[1, 2], [4, 5]], 0, 6), [[0, 1], [2, 4], [5, 6]]],
  ];
  for (const [got, want] of cases) assert.deepEqual(got, want);
});

test('valued ranges: a new stretch replaces what lies under it; neutral removes', () => {
  let r = setValuedRange([], 2, 6, 2, 1);
  r = setValuedRange(r, 4, 8, 0.5, 1);
  assert.deepEqual(r, [[2, 4, 2], [4, 8, 0.5]]);
  r = setValuedRange(r, 3, 5, 1, 1);
  assert.deepEqual(r, [[2, 3, 2], [5, 8, 0.5]]);
  assert.deepEqual(setValuedRange([[0, 2, 2]], 2, 4, 2, 1), [[0, 4, 2]]);
});

test('source and output time with cuts, speed and holds', () => {
  // 0-10 s kept but 3-5 cut; 6-8 at 2x; a 1.5 s card anchored at 7; a 2 s end card.
  const m = buildTimeMap({
    duration: 10,
    kept: [[0, 3], [5, 10]],
    speeds: [[6, 8, 2]],
    holds: [{ t: 7, dur: 1.5, id: 'card' }, { t: 10, dur: 2, id: 'end' }],
  });
  // 3 + 1 (5-6) + 0.5 (6-7 at 2x) + 1.5 card + 0.5 (7-8) + 2 (8-10) + 2 end card
  near(m.outputDuration, 10.5, 'length');
  const table = [
    // source, output
    [0, 0],
    [2.5, 2.5],
    [4, 3], // inside the cut: the seam
    [5, 3],
    [6, 4],
    [6.5, 4.25],
    [7, 6], // after the card anchored at 7
    [8, 6.5],
    [9, 7.5],
  ];
  for (const [src, out] of table) near(m.toOutput(src), out, `toOutput(${src})`);
  for (const [src, out] of table.filter(([s]) => m.isKept(s))) near(m.toSource(out), src, `toSource(${out})`);
  assert.deepEqual(m.locate(5).kind, 'hold');
  near(m.locate(5).src, 7, 'card shows at its anchor');
  assert.equal(m.locate(10).piece.id, 'end');
  const segs = m.segments();
  assert.equal(segs.length, 2);
  near(segs[0].outputEnd, 3, 'first segment end');
  near(segs[1].outputStart, 3, 'second segment start');
  near(segs[1].outputEnd, 8.5, 'second segment end: its card counts, the end card does not');
  assert.deepEqual(m.seams().map((s) => [s.before, s.after]), [[3, 5]]);
});

test('a card anchored in a cut opens the next segment; every kept time round-trips', () => {
  const m = buildTimeMap({ duration: 20, kept: [[0, 4], [9, 20]], speeds: [[10, 12, 0.5]], holds: [{ t: 6, dur: 2 }] });
  near(m.toOutput(9), 6, 'resumes after the card');
  for (let t = 0; t < 20; t += 0.37) {
    if (!m.isKept(t)) continue;
    near(m.toSource(m.toOutput(t)), t, `round trip ${t}`);
  }
  near(m.outputDuration, 4 + 2 + 1 + 4 + 8, 'length');
});

test('no kept list means the whole recording; nothing kept is an empty film', () => {
  near(buildTimeMap({ duration: 12 }).outputDuration, 12, 'whole');
  const empty = buildTimeMap({ duration: 12, kept: [] });
  near(empty.outputDuration, 0, 'empty');
  near(empty.toOutput(5), 0, 'maps to 0');
});
