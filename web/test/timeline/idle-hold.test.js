import { test } from 'node:test';
import assert from 'node:assert/strict';
import { idleHold } from '../../src/lib/timeline/idle-hold.js';

// A clock and timers that move only when the test moves them.
function fakeClock() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    now: () => now,
    setTimeout(fn, ms) {
      const id = next++;
      pending.set(id, { fn, at: now + ms });
      return id;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = [...pending].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = until;
    },
  };
}

// Runs each case's steps on a hold that starts as `start`: "move" a sign of use (the
// pointer on the timeline, a key), "down"/"up" or "play"/"pause" busy or not (a scrub, the
// film playing), a number the clock moving on (ms); `held` is read after each step.
function runHolds(cases, start) {
  for (const { name, steps, held } of cases) {
    const clock = fakeClock();
    const changes = [];
    const hold = idleHold((on) => changes.push(on), { idleMs: 30000, held: start, timers: clock, now: clock.now });
    const seen = steps.map((step) => {
      if (step === 'move') hold.touch();
      else if (['down', 'up', 'play', 'pause'].includes(step)) hold.busy(step === 'down' || step === 'play');
      else clock.advance(step);
      return hold.held();
    });
    assert.deepEqual(seen, held, name);
    // Each change is told once.
    assert.deepEqual(changes, held.filter((h, i) => h !== (i ? held[i - 1] : start)), `${name}: changes told`);
  }
}

test('the scrub proxy is held from the pointer on the timeline or a scrub until a while after the last of them', () => {
  const cases = [
    { name: 'nothing asked: never loaded', steps: [60000], held: [false] },
    { name: 'the pointer passes over, then rests: let go after the idle time', steps: ['move', 29999, 1], held: [true, true, false] },
    { name: 'the pointer keeps moving: held', steps: ['move', 20000, 'move', 20000, 'move', 29999, 1], held: [true, true, true, true, true, true, false] },
    { name: 'a scrub started by an agent, no pointer', steps: ['down', 60000, 'up', 29999, 1], held: [true, true, true, true, false] },
    { name: 'a long drag with the pointer still: held until it ends and a while after', steps: ['move', 'down', 60000, 'up', 29999, 1], held: [true, true, true, true, true, false] },
    { name: 'loaded again by the next move', steps: ['move', 30000, 'move', 30000], held: [true, false, true, false] },
  ];
  runHolds(cases, false);
});

test('the full picture starts held and is let go after a while unless used; playing holds it', () => {
  const cases = [
    { name: 'opened and left alone: let go after the idle time', steps: [29999, 1], held: [true, false] },
    { name: 'a key or a move keeps it', steps: [20000, 'move', 29999, 1], held: [true, true, true, false] },
    { name: 'playing for long holds it, and a while after', steps: ['play', 90000, 'pause', 29999, 1], held: [true, true, true, true, false] },
    { name: 'let go, then the pointer comes back: loaded again', steps: [30000, 'move', 30000], held: [false, true, false] },
  ];
  runHolds(cases, true);
});
