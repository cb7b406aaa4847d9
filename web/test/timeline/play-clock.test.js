import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildTimeMap } from '../../src/lib/timeline/time-map.js';
import { createPlayClock } from '../../src/lib/timeline/play-clock.js';

// A video element as the engine runs it: it moves at its rate while playing, a seek takes
// `seekMs` to land, and `stuck(t)` says when the engine holds it still however it is asked.
// `lose(t)` gives a time the engine reports instead of where it plays (it has lost its
// place): the video reports that time and stands there until it is sent somewhere. While
// `stale(t)` the engine plays on but keeps telling the time it told last. With `loadMs` the
// element can be loaded anew (`reload`), which takes that long and leaves it paused.
function fakeVideo({ seekMs = 120, loadMs = null, stuck = () => false, lose = () => null, stale = () => false, clock }) {
  const v = { t: 0, told: 0, rate: 1, playing: false, seekingUntil: -1, loadingUntil: -1, seeks: [], plays: 0, pauses: 0, reloads: 0, lost: false };
  v.advance = (ms) => {
    if (clock.now < v.seekingUntil || v.lost) return;
    const at = v.playing ? lose(clock.now, v) : null;
    if (at != null) {
      v.t = at;
      v.lost = true;
    } else if (v.playing && !stuck(clock.now, v)) v.t += (ms / 1000) * v.rate;
  };
  v.api = {
    // An element loading anew tells the time 0.
    time: () => (clock.now < v.loadingUntil ? 0 : stale(clock.now, v) ? v.told : (v.told = v.t)),
    playing: () => v.playing,
    // While it loads anew an element is neither seeking nor ready.
    seeking: () => clock.now >= v.loadingUntil && clock.now < v.seekingUntil,
    ready: () => clock.now >= v.loadingUntil,
    seek: (t) => {
      v.t = t;
      v.lost = false;
      v.playsAtSeek = v.plays;
      v.seekingUntil = clock.now + seekMs;
      v.seeks.push(Math.round(t * 100) / 100);
    },
    play: () => {
      v.playing = true;
      v.plays += 1;
    },
    pause: () => {
      if (v.playing) v.pauses += 1;
      v.playing = false;
    },
    setRate: (r) => (v.rate = r),
  };
  if (loadMs != null)
    v.api.reload = (t) => {
      v.reloads += 1;
      v.playing = false;
      v.api.seek(t);
      v.loadingUntil = clock.now + loadMs;
      v.seekingUntil = clock.now + loadMs + seekMs;
    };
  return v;
}

// Plays for `ms` of wall time in 16 ms frames; the film times and the video times seen.
// With `soundAfterMs` the clock is led by a sound that begins that long after Play, from
// the film time played from.
function playFor(map, video, clock, ms, from = 0, soundAfterMs = null) {
  const start = clock.now;
  const lead =
    soundAfterMs == null ? undefined : () => (clock.now - start >= soundAfterMs ? from + (clock.now - start - soundAfterMs) / 1000 : null);
  const c = createPlayClock({ map, video: video.api, now: () => clock.now, lead });
  video.t = map.locate(from).src; // the paused preview shows the playhead's frame
  c.start(from);
  const seen = [];
  for (let t = 0; t < ms; t += 16) {
    clock.now += 16;
    video.advance(16);
    const going = c.tick();
    seen.push({ now: clock.now, o: c.time, src: c.source, v: video.t, seeking: video.api.seeking() });
    if (!going) break;
  }
  return { c, seen };
}

const film = buildTimeMap({ duration: 20, kept: [[0, 6], [8, 20]], speeds: [[9, 12, 2]] });

test('the film plays across a cut and a speed range with the video following it', () => {
  const clock = { now: 0 };
  const v = fakeVideo({ clock });
  const { seen } = playFor(film, v, clock, 7000, film.toOutput(4.2));
  const src = seen.map((s) => s.src);
  assert.ok(src.at(-1) > 12.5, `reached ${src.at(-1)}`);
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i].o >= seen[i - 1].o - 1e-9, 'film time never goes back');
  assert.ok(!src.some((t) => t > 6.05 && t < 7.95), 'never inside the cut');
  assert.equal(v.seeks.length, 1, `one seek, over the cut: ${v.seeks}`);
  assert.ok(Math.abs(v.seeks[0] - 8) < 0.05);
  assert.equal(v.rate, 1, 'back to normal speed after the range');
  // Inside the range the video ran at twice the speed.
  const inRange = seen.filter((s) => s.src > 9.5 && s.src < 11.5);
  const span = inRange.at(-1).src - inRange[0].src;
  const took = inRange.at(-1).o - inRange[0].o;
  assert.ok(Math.abs(span / took - 2) < 0.1, `rate ${span / took}`);
});

test('a video the engine holds still does not hold the clock; it is sent again, ever less often', () => {
  const cases = [
    // stuck from the start, for good
    { name: 'never moves', stuck: () => true, minSrc: 4.2 + 5, maxSeeks: 6 },
    // stuck after the rate change into the 2x range until it is sent somewhere else
    { name: 'chokes on the rate change', stuck: (now, v) => v.rate === 2 && v.seeks.length < 2, minSrc: 13, maxSeeks: 3 },
  ];
  for (const c of cases) {
    const clock = { now: 0 };
    const v = fakeVideo({ clock, stuck: c.stuck });
    const { seen } = playFor(film, v, clock, 7000, film.toOutput(4.2));
    assert.ok(seen.at(-1).src >= c.minSrc, `${c.name}: film reached ${seen.at(-1).src}`);
    assert.ok(v.seeks.length <= c.maxSeeks, `${c.name}: ${v.seeks.length} seeks ${v.seeks}`);
    for (let i = 1; i < seen.length; i++) assert.ok(seen[i].o >= seen[i - 1].o - 1e-9, `${c.name}: film time never goes back`);
  }
});

test('a video that reports a time it has not played to does not move the film there', () => {
  const cases = [
    // an element that has stopped with its pipeline's end: its time is the source's length
    { name: 'reports the end of the source', at: 20 },
    { name: 'reports a time seconds ahead', at: 15.5 },
  ];
  for (const c of cases) {
    const clock = { now: 0 };
    let lost = false;
    // Once, soon after the 2x range, back at normal speed.
    const lose = (now, v) => (!lost && v.rate === 1 && v.t > 12.3 ? ((lost = true), c.at) : null);
    const v = fakeVideo({ clock, lose });
    const { c: playing, seen } = playFor(film, v, clock, 3000, film.toOutput(9.5));
    assert.ok(lost, `${c.name}: the engine lost its place`);
    assert.equal(playing.ended, false, `${c.name}: the film ended at ${seen.at(-1).src}`);
    // A frame moves the film by its 16 ms, or by the little lead a video sent again lands with.
    const step = Math.max(...seen.slice(1).map((s, i) => s.o - seen[i].o));
    assert.ok(step < 0.25, `${c.name}: the film leapt ${step} s in one frame`);
    // The video was sent back to the film and plays with it again.
    const end = seen.at(-1);
    assert.ok(end.src > 13 && end.src < 14.5, `${c.name}: the film is at ${end.src}`);
    assert.ok(Math.abs(end.v - end.src) < 0.3, `${c.name}: the video at ${end.v}, the film at ${end.src}`);
  }
});

test('a video whose time stood still while it played is followed once it tells where it is', () => {
  const clock = { now: 0 };
  let since = null;
  // For 0.8 s after the 2x range the engine plays on and tells the time it had.
  const stale = (now, v) => v.rate === 1 && v.t > 12 && now - (since ??= now) < 800;
  const v = fakeVideo({ clock, stale });
  const { seen } = playFor(film, v, clock, 2500, film.toOutput(9.5));
  assert.ok(since != null, 'the time stood still');
  assert.deepEqual(v.seeks, [], 'the video is not sent back');
  const end = seen.at(-1);
  assert.ok(Math.abs(end.v - end.src) < 0.05, `the video at ${end.v}, the film at ${end.src}`);
});

test('a card holds the picture on its frame for its length, then the film plays on', () => {
  const map = buildTimeMap({ duration: 10, holds: [{ t: 2, dur: 1.5, id: 'card' }] });
  const clock = { now: 0 };
  const v = fakeVideo({ clock });
  const { seen } = playFor(map, v, clock, 4000, 1);
  const during = seen.filter((s) => s.o > 2.1 && s.o < 3.4);
  assert.ok(during.length > 50);
  assert.ok(during.every((s) => Math.abs(s.src - 2) < 1e-6 && Math.abs(s.v - 2) < 0.02), 'the frame at the card stays');
  assert.ok(seen.at(-1).src > 3.3, `played on to ${seen.at(-1).src}`);
});

test('from the end the film starts again; at its end the clock stops', () => {
  const map = buildTimeMap({ duration: 2 });
  const clock = { now: 0 };
  const v = fakeVideo({ clock });
  const { c, seen } = playFor(map, v, clock, 4000, 2);
  assert.ok(seen[0].o < 0.1);
  assert.equal(c.ended, true);
  assert.equal(seen.at(-1).o, 2);
  assert.equal(v.playing, false);
});

test('playback crosses a cut in a seek and a frame, seeking before it shows anything of the cut; a video that never plays on is loaded anew', () => {
  const cases = [
    // A seek while it plays lands and the video plays on.
    { name: 'plays on', stuck: () => false, loadMs: 200, most: 150 + 50, seeks: 1, reloads: 0 },
    // The engine lands the seek and then waits, however it is asked, until it is loaded anew.
    { name: 'waits until loaded anew', stuck: (now, video) => video.reloads === 0 && video.seeks.length >= 1, loadMs: 200, most: 150 + 250 + 200 + 150 + 50, seeks: 2, reloads: 1 },
    // An engine that cannot load anew: sent again.
    { name: 'sent again', stuck: (now, video) => video.seeks.length === 1, loadMs: null, most: 700, seeks: 2, reloads: 0 },
  ];
  for (const c of cases) {
    const clock = { now: 0 };
    const v = fakeVideo({ clock, seekMs: 150, loadMs: c.loadMs, stuck: c.stuck });
    const { seen } = playFor(film, v, clock, 3000, film.toOutput(5));
    const atCut = seen.findIndex((s) => s.src >= 8);
    const playing = seen.findIndex((s, i) => i > atCut && s.v > 8.01);
    assert.ok(atCut > 0 && playing > atCut, `${c.name}: entered ${atCut}, played on ${playing}`);
    const stalledMs = (playing - atCut) * 16;
    assert.ok(stalledMs < c.most, `${c.name}: the picture stood ${stalledMs} ms at the cut (seeks ${v.seeks})`);
    assert.equal(v.seeks.length, c.seeks, `${c.name}: seeks ${v.seeks}`);
    assert.equal(v.reloads, c.reloads, `${c.name}: reloads`);
    assert.equal(v.pauses, 0, `${c.name}: never paused to get it playing`);
    assert.ok(!seen.some((s) => s.src > 6.05 && s.src < 7.95), `${c.name}: never inside the cut`);
    // The seek is made at the frame that would otherwise have shown the cut's first frame.
    const before = seen.slice(0, atCut).map((s) => s.v);
    assert.ok(Math.max(...before) <= 6 + 1e-3, `${c.name}: the video played to ${Math.max(...before)} before the seek`);
  }
});

// Led by the page's own sound, the film's time goes by the sound: a seek over a cut holds
// neither the time nor the sound back, and the video, sent where the film will be when it
// lands (as long as seeks have taken here), plays on in step with it.
test('led by the sound, a cut holds the film still for no frame and the video lands in step', () => {
  const cuts = buildTimeMap({ duration: 30, kept: [[0, 6], [8, 10], [12, 30]] });
  for (const seekMs of [60, 200]) {
    const clock = { now: 0 };
    const v = fakeVideo({ clock, seekMs });
    const { seen } = playFor(cuts, v, clock, 5000, 4.2, 50); // the sound begun 50 ms after Play
    // From once the sound has begun: every frame moves the film by its 16 ms.
    const steps = seen.slice(10).map((s, i) => s.o - seen[i + 9].o);
    assert.ok(Math.min(...steps) > 0.015 && Math.max(...steps) < 0.02, `${seekMs} ms seek: film steps ${Math.min(...steps)}..${Math.max(...steps)}`);
    assert.ok(!seen.some((s) => (s.src > 6.05 && s.src < 7.95) || (s.src > 10.05 && s.src < 11.95)), 'never inside a cut');
    // After the second cut, the seek aimed by what the first one took.
    const after = seen.filter((s) => s.src > 12.4 && !s.seeking);
    assert.ok(after.length > 20);
    for (const s of after) assert.ok(Math.abs(s.v - s.src) < 0.06, `${seekMs} ms seek: the video at ${s.v}, the film at ${s.src}`);
  }
});

// The sound may begin after the picture has moved on (or its clock run behind the wall's at
// first): the film goes by the sound, so the video, ahead of it, is sent back to where the
// film is and never plays into the cut that comes.
test('led by a sound that begins late, the video ahead of it is brought back before a cut', () => {
  const cuts = buildTimeMap({ duration: 30, kept: [[0, 6], [8, 30]] });
  const clock = { now: 0 };
  const v = fakeVideo({ clock, seekMs: 60 });
  const { seen } = playFor(cuts, v, clock, 3000, 4.8, 450);
  assert.ok(!seen.some((s) => s.v > 6.09 && s.v < 7.95), `the video inside the cut: ${seen.filter((s) => s.v > 6.09 && s.v < 7.95).map((s) => s.v.toFixed(2))}`);
  for (const s of seen.filter((x) => x.now > 1500 && !x.seeking)) assert.ok(Math.abs(s.v - s.src) < 0.09, `at ${s.now} ms the video at ${s.v}, the film at ${s.src}`);
});
