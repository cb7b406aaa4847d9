// Playing: the play clock runs the film on the browser's frame clock; each frame moves the
// playhead and paints the preview at the clock's time. The video elements are the clock's:
// playing or paused is what the clock last asked of each. The engine also plays and pauses
// them by itself (its media pipeline reports a state change late, after a seek or a
// pause, and the element follows it); such a change is put back, never taken for the
// person's. The person's media keys reach the edit's playback through the media session.
// Where the back end gave the film's sound in pieces, the page plays it (sound.js) and the
// clock goes by it; until then, and without them, the picture element plays its own sound.
import { useEffect } from 'preact/hooks';
import { createPlayClock } from '../../../lib/timeline/play-clock.js';
import { editor, mediaPart } from '../store.js';
import { copyFrame, lastFrame } from './pictures.js';
import { createPreviewSound } from './sound.js';

const { state: s, actions: a } = editor;
const other = (r) => Math.abs(r - 1) > 1e-3;

// The video the clock drives. A stretch at another rate than 1 plays on the scrub proxy
// (silent, as such a stretch is in the preview): the engine's sound at another rate holds
// the picture still, and the full picture waits, paused and already at the stretch's end,
// to take over again. Without a scrub proxy the full picture plays it muted.
export function videoSurface(pictures) {
  let onScrub = false;
  let mutedHere = false; // the full picture's sound was turned off here (not by someone else)
  const mute = (v, on) => {
    if (!v) return;
    if (on && !v.muted) {
      v.muted = true;
      mutedHere = true;
    } else if (!on && mutedHere) {
      v.muted = false;
      mutedHere = false;
    }
  };
  const full = () => pictures.el.video;
  const scrub = () => pictures.el.scrub;
  const get = () => (onScrub && scrub() ? scrub() : full());
  const asked = new WeakMap(); // element -> 'play' | 'pause', the clock's last word to it
  const pause = (v) => {
    if (!v) return;
    asked.set(v, 'pause');
    if (!v.paused) v.pause();
  };
  const play = (v) => {
    if (!v) return;
    asked.set(v, 'play');
    if (!v.paused) return;
    v.play().catch((e) => {
      // Refused by the engine's rules: the person has to press Play again; a play cut short
      // by a seek is retried by the clock.
      if (e && e.name === 'NotAllowedError') s.playing.value = false;
    });
  };
  const seek = (v, t) => {
    if (v && v.readyState >= 1 && (v.seeking || Math.abs(v.currentTime - lastFrame(v, t)) > 1e-3)) v.currentTime = lastFrame(v, t);
  };
  const surface = {
    // The element's 'play' event: a play nobody here asked for, or one asked for before
    // the person paused, is stopped again. A pause the engine made by itself needs nothing:
    // the clock sees the video stand still and plays it again.
    played(v) {
      if (!v || v.paused) return; // paused again since
      if (asked.get(v) !== 'play' || !s.playing.value) pause(v);
    },
    time: () => (get() ? get().currentTime : 0),
    playing: () => !!get() && !get().paused,
    seeking: () => !!get() && get().seeking,
    ready: () => !!get() && get().readyState >= 2,
    seek: (t) => seek(get(), t),
    // A pipeline that waits whatever it is asked: the element loads its file anew and is
    // put at t once it knows the file (the clock plays it again).
    reload(t) {
      const v = get();
      if (!v) return;
      // Meanwhile the element shows nothing: its last frame stands in until its seek lands
      // (or, loaded where it is to be, until it has a frame).
      if (v === full() && copyFrame(v, pictures.el.still)) {
        pictures.show('still');
        v.addEventListener('loadeddata', () => v.seeking || pictures.show(false), { once: true });
      }
      v.addEventListener('loadedmetadata', () => seek(v, t), { once: true });
      v.load();
    },
    play: () => play(get()),
    pause: () => (pause(full()), pause(scrub())),
    setRate(r) {
      const sv = scrub();
      const want = other(r) && !!sv && sv.readyState >= 1;
      if (want !== onScrub) {
        const from = get();
        const to = want ? sv : full();
        if (to && from) {
          seek(to, from.currentTime);
          pause(from);
          onScrub = want;
          pictures.show(want);
          if (!from.paused || s.playing.value) play(to);
        }
      }
      const v = get();
      if (!v) return;
      if (v === full()) mute(v, other(r));
      if (Math.abs(v.playbackRate - r) > 1e-3) v.playbackRate = r;
    },
    // What comes next: the picture that is to take over is put where it starts.
    upcoming(r, at) {
      const sv = scrub();
      const next = other(r) && sv && sv.readyState >= 1 ? sv : full();
      if (next && next !== get() && next.paused && Math.abs(next.currentTime - at) > 0.02) seek(next, at);
      if (!sv && next === full() && other(r)) mute(next, true);
    },
    reset() {
      if (onScrub) pictures.show(false);
      onScrub = false;
      if (full()) {
        mute(full(), false);
        full().playbackRate = 1;
      }
    },
  };
  return surface;
}

export function usePlayback(pictures, surface, paint) {
  useEffect(() => {
    let clock = null;
    let map = null;
    let raf = 0;
    const sound = createPreviewSound();
    let mutedForSound = false;
    const tick = () => {
      raf = 0;
      if (!clock || !s.playing.value) return;
      const going = clock.tick();
      if (going) sound.sync({ clock, map, time: clock.time, speed: s.shuttle.value || 1 });
      a.seekFilm(clock.time);
      paint(clock.time);
      if (!going) {
        s.playing.value = false;
        return;
      }
      raf = requestAnimationFrame(tick);
    };
    const begin = (from) => {
      const m = a.model();
      if (!m) return (s.playing.value = false);
      map = m.map();
      const lead = () => sound.time(clock);
      clock = createPlayClock({ map, video: surface, now: () => performance.now(), speed: s.shuttle.value || 1, lead });
      clock.start(from);
      // The first frame's sound is asked for now, inside the person's Play, where the
      // engine lets a page start its sound.
      sound.sync({ clock, map, time: clock.time, speed: s.shuttle.value || 1 });
      if (!raf) raf = requestAnimationFrame(tick);
    };
    // The sound the page plays: the pieces for the file the picture plays, taken (as the
    // picture's new file is) while playback pauses, so the two never sound together.
    const soundFor = () => {
      const { tracks, previewPath } = s.media.value;
      return tracks && tracks.for === previewPath ? tracks.sound : null;
    };
    const takeSound = () => {
      const next = soundFor();
      sound.setSound(next);
      // A picture that still has its sound track (the back end made no copy) is muted.
      const v = pictures.el.video;
      if (v && sound.ready !== mutedForSound) v.muted = mutedForSound = sound.ready;
      const m = a.model();
      if (m) sound.prepare(m.map(), s.filmTime.value);
    };
    const unsubTracks = mediaPart('tracks').subscribe(() => s.playing.value || takeSound());
    // The pieces about a paused playhead, once it rests (a scrub fetches nothing on its way).
    let resting = 0;
    const unsubHead = s.filmTime.subscribe(() => {
      clearTimeout(resting);
      resting = setTimeout(() => {
        const m = !s.playing.value && a.model();
        if (m) sound.prepare(m.map(), s.filmTime.value);
      }, 250);
    });
    const unsubPlay = s.playing.subscribe((on) => {
      cancelAnimationFrame(raf);
      raf = 0;
      pictures.playing(on);
      if (on) begin(s.filmTime.value);
      else if (clock) {
        clock.stop();
        clock = null;
        sound.stop();
        takeSound();
        // The full picture shows the frame where playback stopped.
        const v = surface.time();
        surface.reset();
        if (pictures.el.video) pictures.el.video.currentTime = lastFrame(pictures.el.video, v);
      }
    });
    const unsubShuttle = s.shuttle.subscribe((v) => clock && clock.setSpeed(v || 1));
    const keys = takeMediaKeys(typeof navigator !== 'undefined' ? navigator.mediaSession : null);
    // An edit while playing: the film is timed anew and plays on from where it is.
    const unsubEdit = s.rev.subscribe(() => {
      if (clock && s.playing.value) begin(clock.time);
    });
    return () => {
      cancelAnimationFrame(raf);
      unsubPlay();
      unsubShuttle();
      unsubEdit();
      unsubTracks();
      unsubHead();
      clearTimeout(resting);
      keys();
      if (clock) clock.stop();
      sound.close();
    };
  }, []);
}

// The platform's play and pause keys, through the page's media session where the engine
// has one: they start and stop the edit's playback as the transport's button does. Gives
// the function that lets them go again.
export function takeMediaKeys(session) {
  if (!session || typeof session.setActionHandler !== 'function') return () => {};
  const actions = { play: () => (s.playing.value = true), pause: () => (s.playing.value = false) };
  for (const [name, fn] of Object.entries(actions)) {
    try {
      session.setActionHandler(name, fn);
    } catch {
      /* an action this engine does not know */
    }
  }
  return () => {
    for (const name of Object.keys(actions)) {
      try {
        session.setActionHandler(name, null);
      } catch {
        /* as above */
      }
    }
  };
}
