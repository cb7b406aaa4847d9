// The preview's own sound against an audio context whose clock the test moves: what it
// starts (which piece, when, from where) is what a person hears.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildTimeMap } from '../../src/lib/timeline/time-map.js';
import { createPreviewSound } from '../../src/pages/editor/preview/sound.js';

const sound = (duration) => {
  const pieces = [];
  for (let s = 0; s < duration - 1e-9; s += 10) pieces.push({ path: `p${pieces.length}`, start: s, end: Math.min(duration, s + 10) });
  return { rate: 48000, channels: 2, duration, pieces };
};

function fakeAudio() {
  const ctx = {
    currentTime: 0,
    state: 'running',
    destination: {},
    starts: [],
    resume: () => Promise.resolve(),
    close: () => Promise.resolve(),
    createBufferSource() {
      const n = { connect: (g) => g, disconnect() {}, stop: () => (n.stopped = true) };
      n.start = (when, offset, duration) => ctx.starts.push({ piece: n.buffer.path, when, offset, duration, node: n });
      return n;
    },
    createGain: () => ({ gain: { setValueAtTime() {}, linearRampToValueAtTime() {} }, connect: (d) => d }),
  };
  const fetched = [];
  const io = { fetchBytes: (path) => (fetched.push(path), Promise.resolve(path)), decode: (path) => Promise.resolve({ path }), context: () => ctx };
  return { ctx, io, fetched };
}
const settle = () => new Promise((r) => setImmediate(r));

// Plays film time `from` for `seconds` in 16 ms frames, as the page does: the clock's time
// is the sound's once it has begun.
async function play(snd, clock, map, from, seconds) {
  let time = from;
  for (let i = 0; i < seconds / 0.016; i++) {
    snd.sync({ clock, map, time });
    await settle();
    snd.ctx.currentTime += 0.016;
    time = snd.time(clock) ?? time + 0.016;
  }
  return time;
}
// Where in the recording each start begins.
const heard = (starts) => starts.map((s) => ({ ...s, src: Number(s.piece.slice(1)) * 10 + s.offset }));

test('across a cut and a join of pieces the sound runs on without a gap, and nothing of the cut is started', async () => {
  const map = buildTimeMap({ duration: 30, kept: [[0, 6], [8, 30]] });
  const a = fakeAudio();
  const snd = Object.assign(createPreviewSound(a.io), { ctx: a.ctx });
  snd.setSound(sound(30));
  const clock = {};
  const end = await play(snd, clock, map, 4, 5);
  assert.ok(Math.abs(end - 9) < 0.1, `the film reached ${end}`);
  const started = heard(a.ctx.starts);
  assert.ok(started.every((s) => !s.node.stopped), 'nothing was stopped and started again');
  const spans = started.map((s) => [Math.round(s.src * 1000) / 1000, Math.round((s.src + s.duration) * 1000) / 1000]);
  assert.deepEqual(spans.slice(1), [[8, 10], [10, 20]], JSON.stringify(spans));
  assert.equal(spans[0][1], 6);
  for (let i = 1; i < started.length; i++) {
    const [p, n] = [started[i - 1], started[i]];
    assert.ok(Math.abs(p.when + p.duration - n.when) < 1e-9, `a gap of ${n.when - p.when - p.duration} s before ${JSON.stringify(spans[i])}`);
  }
});

test('a seek, a clock that has left the sound behind and a pause stop what was started', async () => {
  const map = buildTimeMap({ duration: 60 });
  const cases = [
    // [what, what happens after a second of play, the film time the sound starts again from]
    ['a seek: a new clock', () => [{}, 30], 30],
    ['the clock 0.2 s ahead of the sound', (snd, clock) => [clock, snd.time(clock) + 0.2], 'ahead'],
  ];
  for (const [what, change, again] of cases) {
    const a = fakeAudio();
    const snd = Object.assign(createPreviewSound(a.io), { ctx: a.ctx });
    snd.setSound(sound(60));
    const clock = {};
    await play(snd, clock, map, 2, 1);
    const before = a.ctx.starts.length;
    const [next, time] = change(snd, clock);
    await play(snd, next, map, time, 0.5);
    assert.ok(a.ctx.starts.slice(0, before).every((s) => s.node.stopped), `${what}: what was started is stopped`);
    const first = heard(a.ctx.starts.slice(before))[0];
    const want = again === 'ahead' ? time + 0.05 : again + 0.05; // started where the film will be once it sounds
    assert.ok(first && Math.abs(first.src - want) < 0.02, `${what}: started again from ${first && first.src}, not ${want}`);
    snd.stop();
    assert.ok(a.ctx.starts.every((s) => s.node.stopped), `${what}: a pause stops everything`);
    assert.equal(snd.time(next), null);
  }
});

test('an hour-long recording: only the pieces about the playhead and beyond the next cut are fetched', async () => {
  const map = buildTimeMap({ duration: 3600, kept: [[0, 25], [1800, 3600]] });
  const a = fakeAudio();
  const snd = Object.assign(createPreviewSound(a.io), { ctx: a.ctx });
  snd.setSound(sound(3600));
  snd.prepare(map, 20);
  assert.deepEqual(a.fetched, ['p2', 'p180'], 'the playhead\'s piece and the one after the cut');
});

test('a piece that cannot be had is silence: the sound after it still comes in on time', async () => {
  const map = buildTimeMap({ duration: 30 });
  const a = fakeAudio();
  a.io.decode = (path) => (path === 'p1' ? Promise.reject(new Error('broken')) : Promise.resolve({ path }));
  const snd = Object.assign(createPreviewSound(a.io), { ctx: a.ctx });
  snd.setSound(sound(30));
  const clock = {};
  const end = await play(snd, clock, map, 8, 13);
  assert.ok(end > 20.5, `the film reached ${end}`);
  const started = heard(a.ctx.starts);
  assert.deepEqual(started.map((s) => s.piece), ['p0', 'p2']);
  // p2 starts at film 20, as far on the context's clock from where the sound began.
  assert.ok(Math.abs(started[1].when - started[0].when - (20 - started[0].src)) < 1e-6, JSON.stringify(started));
  assert.ok(a.fetched.filter((p) => p === 'p1').length <= 5, `p1 asked for ${a.fetched.filter((p) => p === 'p1').length} times`);
});

// The engine's audio clock may say it runs and yet stand for a second or more before it
// leaps on: a sound begun on it would start late and hold the film back. Nothing starts,
// and the sound leads nothing, until that clock is seen to move; then it begins from the
// film's time.
test('an audio clock that stands after it says it runs begins the sound only once it moves', async () => {
  const map = buildTimeMap({ duration: 30 });
  const a = fakeAudio();
  let wall = 0;
  const snd = Object.assign(createPreviewSound({ ...a.io, now: () => wall }), { ctx: a.ctx });
  snd.setSound(sound(30));
  const clock = {};
  let time = 4;
  a.ctx.currentTime = 0.01;
  for (let i = 0; i < 75; i++) {
    // 1.2 s of frames: the clock stands, the film goes on with the picture.
    snd.sync({ clock, map, time });
    await settle();
    wall += 16;
    time += 0.016;
    assert.equal(snd.time(clock), null, `the sound leads at frame ${i}`);
  }
  assert.equal(a.ctx.starts.length, 0, 'a sound started on a standing clock');
  for (let i = 0; i < 40; i++) {
    snd.sync({ clock, map, time });
    await settle();
    wall += 16;
    a.ctx.currentTime += 0.016;
    time = snd.time(clock) ?? time + 0.016;
  }
  const first = heard(a.ctx.starts)[0];
  assert.ok(first, 'no sound began once the clock moved');
  assert.ok(Math.abs(first.src - 5.2) < 0.1, `the sound began at ${first.src} s of the recording, the film was at 5.2 s`);
  assert.ok(Math.abs(snd.time(clock) - time) < 0.02);
});
