import { test } from 'node:test';
import assert from 'node:assert/strict';
import { timeEntry } from '../../src/lib/edit-model/time-entry.js';
import { holdsTyped } from '../../src/kit/agent.js';

// A caption 36.5-39 s of a 45 s video: what its start and end fields take, and what they
// refuse rather than clamp (a start of 0 for "abc", a start at the end pushing the end out).
test('the inspector refuses a time the item cannot take, and takes the ones it can', () => {
  const cue = { start: 36.5, end: 39, limit: 45, shortest: 0.2 };
  const cases = [
    ['start', 'abc', { refused: 'number' }],
    ['start', '', { refused: 'number' }],
    ['start', '99999', { refused: 'start', lo: 0, hi: 38.8 }],
    ['start', '-3', { refused: 'start', lo: 0, hi: 38.8 }],
    ['start', '38.9', { refused: 'start', lo: 0, hi: 38.8 }],
    ['end', '99999', { refused: 'end', lo: 36.7, hi: 45 }],
    ['end', '36.6', { refused: 'end', lo: 36.7, hi: 45 }],
    ['start', ' 37.25 ', { value: 37.25 }],
    ['start', '0', { value: 0 }],
    ['end', '45', { value: 45 }],
  ];
  for (const [which, text, want] of cases) {
    const got = timeEntry(text, { which, ...cue });
    if (want.lo != null) {
      assert.equal(got.refused, want.refused, `${which} ${text}`);
      assert.ok(Math.abs(got.lo - want.lo) < 1e-9 && Math.abs(got.hi - want.hi) < 1e-9, `${which} ${text}: ${JSON.stringify(got)}`);
    } else {
      assert.deepEqual(got, want, `${which} ${text}`);
    }
  }
  // A caption on a card reaches only its card's end.
  assert.equal(timeEntry('5', { which: 'end', start: 1, end: 2, limit: 3, shortest: 0.2 }).refused, 'end');
});

// What a field holds afterwards counts as the text typed when it is that text, or in a
// number field the same number written to the places the field shows.
test('a field holds the text typed, or its own form of it', () => {
  const number = { type: 'number' };
  const text = { type: 'text' };
  const cases = [
    [number, '7.25', '7.25', true],
    [number, '7', '7.00', true],
    [number, '7.256', '7.26', true],
    [number, '7.3', '7.25', false],
    [number, 'abc', '0.00', false],
    [number, 'abc', '', false],
    [number, '99999', '36.50', false],
    [text, 'FRESH WORDS', 'FRESH WORDS', true],
    [text, ' padded ', 'padded', true],
    [text, '7', '7.00', false],
  ];
  for (const [node, typed, value, holds] of cases) assert.equal(holdsTyped(node, typed, value), holds, `${node.type} ${typed} -> ${value}`);
});
