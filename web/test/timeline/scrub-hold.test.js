import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scrubHold } from '../../src/lib/timeline/scrub-hold.js';

// Timers that run only when the test moves the clock.
function fakeTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    setTimeout(fn, ms) {
      const id = next++;
      pending.set(id, { fn, at: now + ms });
      return id;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    advance(ms) {
      now += ms;
      for (const [id, t] of [...pending]) {
        if (t.at <= now) {
          pending.delete(id);
          t.fn();
        }
      }
    },
  };
}

test('the scrub proxy is held while the pointer is on the timeline or a scrub is under way, and let go a while after', () => {
  // Steps: "over"/"out" the pointer, "down"/"up" the scrub, a number the clock moving on
  // (ms); `held` is read after each step.
  const cases = [
    { name: 'nothing asked: never loaded', steps: [60000], held: [false] },
    { name: 'the pointer passes over: held, let go after the idle time', steps: ['over', 'out', 29999, 1], held: [true, true, true, false] },
    { name: 'a scrub started by an agent, no pointer', steps: ['down', 60000, 'up', 30000], held: [true, true, true, false] },
    { name: 'the pointer leaves during a drag: held until the drag ends and after', steps: ['over', 'down', 'out', 60000, 'up', 29000, 1000], held: [true, true, true, true, true, true, false] },
    { name: 'back on the timeline before the release: the wait starts again', steps: ['over', 'out', 20000, 'over', 60000, 'out', 20000, 10000], held: [true, true, true, true, true, true, true, false] },
  ];
  for (const { name, steps, held } of cases) {
    const timers = fakeTimers();
    const changes = [];
    const hold = scrubHold((on) => changes.push(on), { idleMs: 30000, timers });
    const seen = steps.map((step) => {
      if (step === 'over' || step === 'out') hold.pointer(step === 'over');
      else if (step === 'down' || step === 'up') hold.scrub(step === 'down');
      else timers.advance(step);
      return hold.held();
    });
    assert.deepEqual(seen, held, name);
    // Each change is told once.
    assert.deepEqual(changes, held.filter((h, i) => h !== (i ? held[i - 1] : false)), `${name}: changes told`);
  }
});
