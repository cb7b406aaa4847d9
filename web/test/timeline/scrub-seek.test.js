import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scrubSeeker } from '../../src/lib/timeline/scrub-seek.js';

// A video that takes one seek at a time: the seeks it was asked for, in order, as
// "t" (quick) or "t!" (exact). `holds` is the exact frame it shows (no seek is made there).
function fakeVideo() {
  const v = { seeks: [], holds: null, seeking: false };
  v.seeker = scrubSeeker((t, exact) => {
    assert.equal(v.seeking, false, 'a seek started while another was in flight');
    if (exact && v.holds === t) return false;
    v.seeks.push(exact ? `${t}!` : `${t}`);
    v.seeking = true;
    v.holds = exact ? t : null;
    return true;
  });
  v.land = () => {
    v.seeking = false;
    v.seeker.landed();
  };
  return v;
}

test('a drag seeks one position at a time, the newest when the last seek lands, and the exact frame where it ends', () => {
  // Steps: a number is a move of the drag, "land" the video's seeked, "end N" the release at N.
  const cases = [
    { name: 'each seek lands before the next move', steps: [1, 'land', 2, 'land', 'end 2', 'land'], seeks: ['1', '2', '2!'] },
    { name: 'moves during a seek: only the newest follows it', steps: [1, 2, 3, 4, 'land', 5, 'land', 'end 5', 'land', 'land'], seeks: ['1', '4', '5', '5!'] },
    { name: 'released during a seek: the exact seek follows it', steps: [1, 2, 3, 'end 3.5', 'land', 'land'], seeks: ['1', '3.5!'] },
    { name: 'a move after the release wins over it', steps: [1, 'end 2', 3, 'land', 'land'], seeks: ['1', '3'] },
    { name: 'released where the exact frame is already shown: no seek', steps: ['end 2', 'land', 'end 2'], seeks: ['2!'] },
    { name: 'a stray seeked (someone else seeked) changes nothing', steps: ['land', 1, 2, 'land', 'land', 'land'], seeks: ['1', '2'] },
  ];
  for (const { name, steps, seeks } of cases) {
    const v = fakeVideo();
    for (const step of steps) {
      if (step === 'land') v.land();
      else if (typeof step === 'string') v.seeker.end(Number(step.split(' ')[1]));
      else v.seeker.move(step);
    }
    assert.deepEqual(v.seeks, seeks, name);
    assert.equal(v.seeker.busy(), false, `${name}: still busy`);
  }
});

test('a cancel drops the position kept, not the seek under way', () => {
  const v = fakeVideo();
  v.seeker.move(1);
  v.seeker.move(2);
  v.seeker.cancel();
  assert.equal(v.seeker.busy(), true);
  v.seeker.move(3); // still one at a time: waits for the first to land
  assert.deepEqual(v.seeks, ['1']);
  v.land();
  assert.deepEqual(v.seeks, ['1', '3']);
});

test('busy while a seek is under way or a position waits; a reset forgets both', () => {
  const v = fakeVideo();
  v.seeker.move(1);
  v.seeker.move(2);
  assert.equal(v.seeker.busy(), true);
  // The source changed under the seek: its seeked never comes, the next move seeks at once.
  v.seeker.reset();
  v.seeking = false;
  assert.equal(v.seeker.busy(), false);
  v.seeker.move(3);
  assert.deepEqual(v.seeks, ['1', '3']);
});
