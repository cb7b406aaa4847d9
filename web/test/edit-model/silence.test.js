import { test } from 'node:test';
import assert from 'node:assert/strict';
import { silenceCuts } from '../../src/lib/edit-model/review.js';

const near = (got, want) => {
  assert.equal(got.length, want.length, JSON.stringify(got));
  got.forEach(([a, b], i) => {
    assert.ok(Math.abs(a - want[i][0]) < 1e-9 && Math.abs(b - want[i][1]) < 1e-9, `${JSON.stringify(got)} != ${JSON.stringify(want)}`);
  });
};

test('silent stretches keep a breath beside speech and leave no stub at an edge of the kept footage', () => {
  const cases = [
    // [name, silent ranges, kept, cuts]
    ['inside speech: a breath at both ends', [[4, 6]], [[0, 10]], [[4.15, 5.85]]],
    ['the sound ends a little before the picture', [[8, 9.9]], [[0, 10]], [[8.15, 10]]],
    ['a silence still open at the end of the file', [[8, 1e9]], [[0, 10]], [[8.15, 10]]],
    ['at the very start', [[0, 2]], [[0, 10]], [[0, 1.85]]],
    ['up to a seam between kept stretches', [[3, 5]], [[0, 5], [6, 10]], [[3.15, 5]]],
    ['from a seam', [[6.1, 8]], [[0, 5], [6, 10]], [[6, 7.85]]],
    ['too short once the breaths are kept', [[4, 4.5]], [[0, 10]], []],
    ['only in footage already cut', [[5.2, 5.9]], [[0, 5], [6, 10]], []],
    ['array or record form', [{ start: 4, end: 6 }], [[0, 10]], [[4.15, 5.85]]],
  ];
  for (const [name, ranges, kept, want] of cases) {
    try {
      near(silenceCuts(ranges, kept), want);
    } catch (e) {
      e.message = `${name}: ${e.message}`;
      throw e;
    }
  }
});
