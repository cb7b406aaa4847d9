import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildTimeMap } from '../../src/lib/timeline/time-map.js';
import { planSound, piecesNeeded } from '../../src/lib/timeline/sound-schedule.js';

// A recording's sound in pieces of 10 s (the last one shorter), as the back end gives it.
const sound = (duration) => {
  const pieces = [];
  for (let s = 0; s < duration - 1e-9; s += 10) pieces.push({ path: `/c/p${pieces.length}.flac`, start: s, end: Math.min(duration, s + 10) });
  return { rate: 48000, channels: 2, duration, pieces };
};
const r3 = (x) => Math.round(x * 1000) / 1000;
const brief = (items) => items.map((it) => [it.piece, r3(it.when), r3(it.offset), r3(it.duration), (it.fadeIn ? 'in' : '') + (it.fadeOut ? 'out' : '')]);

// [what, film, sound, from, to, speed, [piece, when, offset, duration, fades]...]
// Film time `from` plays at context time 100 in every case.
const cases = [
  ['plain play across a join of pieces', { duration: 30 }, 30, 8, 10.5, 1, [[0, 100, 8, 2, ''], [1, 102, 0, 10, '']]],
  ['start in the middle of a piece', { duration: 30 }, 30, 13.25, 14.5, 1, [[1, 100, 3.25, 6.75, '']]],
  ['a cut: the next stretch starts where the last ends', { duration: 30, kept: [[0, 6], [8, 30]] }, 30, 5, 7, 1,
    [[0, 100, 5, 1, 'out'], [0, 101, 8, 2, 'in']]],
  ['a card (hold) is silent and the sound goes on after it', { duration: 30, holds: [{ t: 4, dur: 2 }] }, 30, 3, 7, 1,
    [[0, 100, 3, 1, 'out'], [0, 103, 4, 6, 'in']]],
  ['a 2x stretch is silent', { duration: 30, speeds: [[5, 9, 2]] }, 30, 4, 8, 1, [[0, 100, 4, 1, 'out'], [0, 103, 9, 1, 'in']]],
  ['the end of the film', { duration: 24 }, 24, 19, 26, 1, [[1, 100, 9, 1, ''], [2, 101, 0, 4, 'out']]],
  ['a film whose sound ends first is silent after it', { duration: 30 }, 25, 24, 27, 1, [[2, 100, 4, 1, '']]],
  ['a film with no sound', { duration: 30 }, 0, 0, 2, 1, []],
  ['the shuttle at 2x is silent', { duration: 30 }, 30, 0, 2, 2, []],
];

test('the sound planned ahead: what starts when, and where in which piece', () => {
  for (const [what, film, dur, from, to, speed, want] of cases) {
    const { items } = planSound({ map: buildTimeMap(film), sound: dur ? sound(dur) : null, from, to, film: from, at: 100, speed });
    assert.deepEqual(brief(items), want, what);
  }
});

// Played plan by plan (as the page does every frame), the sound is one unbroken line on
// the context's clock wherever the film's source runs on: each start is exactly where the
// last one ended, and at a cut the next stretch takes over at the same instant.
test('plans made in small steps join exactly and never overlap', () => {
  const map = buildTimeMap({ duration: 60, kept: [[0, 6], [8, 10.5], [12.5, 60]], holds: [{ t: 30, dur: 1.5 }] });
  const snd = sound(60);
  let from = 0;
  const all = [];
  for (let tick = 0; tick < 4000 && from < map.outputDuration; tick++) {
    const to = Math.min(map.outputDuration, tick * 0.016 + 1.8);
    if (to <= from) continue;
    const { items, next } = planSound({ map, sound: snd, from, to, film: 0, at: 50 });
    all.push(...items);
    from = next;
  }
  for (let i = 1; i < all.length; i++) {
    const [a, b] = [all[i - 1], all[i]];
    const gap = b.when - (a.when + a.duration);
    const hold = i === all.findIndex((it) => it.film > 26 - 1e-9); // the card: 1.5 s of silence
    assert.ok(Math.abs(gap - (hold ? 1.5 : 0)) < 1e-9, `gap of ${gap} s before item ${i} (${JSON.stringify(b)})`);
    assert.ok(b.offset >= 0 && b.offset + b.duration <= snd.pieces[b.piece].end - snd.pieces[b.piece].start + 1e-9);
  }
  const heard = all.reduce((n, it) => n + it.duration, 0);
  assert.ok(Math.abs(heard - (60 - 4)) < 1e-9, `${heard} s of sound for 56 s kept`);
  // Nothing of a cut range is ever planned.
  for (const it of all) {
    const s0 = snd.pieces[it.piece].start + it.offset;
    for (const [a, b] of [[6, 8], [10.5, 12.5]]) assert.ok(s0 + it.duration <= a + 1e-9 || s0 >= b - 1e-9, `${s0} s planned inside the cut ${a}-${b}`);
  }
});

test('the pieces to have ready are those the coming film sounds from, in order', () => {
  const map = buildTimeMap({ duration: 60, kept: [[0, 9], [41, 60]] });
  assert.deepEqual(piecesNeeded({ map, sound: sound(60), from: 7, to: 12 }), [0, 4]);
  assert.deepEqual(piecesNeeded({ map, sound: null, from: 7, to: 12 }), []);
});
