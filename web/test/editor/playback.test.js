// The preview's video surface against an element that behaves as the engine's does: a play
// or a pause changes `paused` at once and fires its event later, and the engine may play or
// pause the element by itself (its pipeline reporting a state change late).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { editor } from '../../src/pages/editor/store.js';
import { takeMediaKeys, videoSurface } from '../../src/pages/editor/preview/playback.js';

const { state: s } = editor;

function element(events) {
  const v = {
    paused: true,
    ended: false,
    seeking: false,
    readyState: 4,
    currentTime: 0,
    playbackRate: 1,
    muted: false,
    onplay: null,
    play() {
      if (v.paused) {
        v.paused = false;
        events.push(() => v.onplay && v.onplay(v));
      }
      return Promise.resolve();
    },
    pause() {
      v.paused = true;
    },
  };
  return v;
}

function preview() {
  const events = [];
  const video = element(events);
  const scrub = element(events);
  const pictures = { el: { video, scrub }, show() {} };
  const surface = videoSurface(pictures);
  video.onplay = scrub.onplay = (v) => surface.played(v);
  const flush = () => {
    while (events.length) events.shift()();
  };
  return { video, scrub, surface, flush };
}

test("the engine's own plays and pauses do not change whether the edit plays", () => {
  const cases = [
    {
      what: 'a play the engine makes by itself while the edit is paused is put back',
      playing: false,
      steps: ({ video }) => video.play(),
      want: { playing: false, videoPaused: true },
    },
    {
      what: "a play the clock asked for lands after the person's pause",
      playing: true,
      steps: ({ surface }) => {
        surface.play();
        s.playing.value = false; // the person's press
        surface.pause(); // the clock stops
      },
      want: { playing: false, videoPaused: true },
    },
    {
      what: "the clock's pause and play again, then the person's pause, before their events come",
      playing: true,
      steps: ({ surface, video }) => {
        surface.play();
        surface.pause();
        surface.play();
        s.playing.value = false;
        surface.pause();
        video.play(); // the engine's late report of the clock's play
      },
      want: { playing: false, videoPaused: true },
    },
    {
      what: 'the engine pauses the playing video by itself (after a seek)',
      playing: true,
      steps: ({ surface, video }) => {
        surface.play();
        video.pause();
      },
      want: { playing: true, videoPaused: true, playsAgain: true },
    },
    {
      what: "the clock's own play while the edit plays",
      playing: true,
      steps: ({ surface }) => surface.play(),
      want: { playing: true, videoPaused: false },
    },
    {
      what: 'the waiting full picture played by the engine under the scrub picture',
      playing: true,
      steps: ({ surface, video, scrub }) => {
        surface.play();
        surface.setRate(2); // the stretch plays on the scrub picture
        video.play();
        assert.equal(scrub.paused, false);
      },
      want: { playing: true, videoPaused: true },
    },
  ];
  for (const c of cases) {
    s.playing.value = c.playing;
    const p = preview();
    c.steps(p);
    p.flush();
    assert.equal(s.playing.value, c.want.playing, c.what);
    assert.equal(p.video.paused, c.want.videoPaused, c.what);
    if (c.want.playsAgain) {
      // What the clock does on its next frame when the video stands still.
      if (!p.surface.playing()) p.surface.play();
      p.flush();
      assert.equal(p.video.paused, false, c.what);
    }
  }
  s.playing.value = false;
});

test('the media keys start and stop the edit, and are let go with the preview', () => {
  const handlers = new Map();
  const session = { setActionHandler: (name, fn) => (fn ? handlers.set(name, fn) : handlers.delete(name)) };
  s.playing.value = false;
  const release = takeMediaKeys(session);
  handlers.get('play')();
  assert.equal(s.playing.value, true);
  handlers.get('pause')();
  assert.equal(s.playing.value, false);
  release();
  assert.equal(handlers.size, 0);
  // An engine without a media session, or one that refuses an action.
  assert.doesNotThrow(() => takeMediaKeys(null)());
  assert.doesNotThrow(() => takeMediaKeys({ setActionHandler: () => { throw new Error('not supported'); } })());
});
