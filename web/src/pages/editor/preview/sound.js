// The preview's sound, played by the page: the recording's sound in decoded pieces,
// started on the audio context's clock where the film has it (see sound-schedule.js). The
// picture element plays a copy without a sound track, so no seek of a media element ever
// waits for the engine's sound output. While it plays, the sound keeps the film's time:
// the play clock follows it and the picture follows the clock.
//
// Pieces are fetched and decoded around the playhead and ahead of what is coming (the far
// side of a cut too); only a few stay decoded, so an hour-long recording costs no more
// than a short one.
import { assetUrl, errorText } from '../../../kit/bridge.js';
import { pageLog } from '../../../kit/boot.js';
import { planSound, piecesNeeded } from '../../../lib/timeline/sound-schedule.js';

const AHEAD_S = 1.8; // the sound started this far ahead of the film
const LOAD_S = 8; // pieces are made ready this far ahead
const KEEP = 6; // decoded pieces kept at most
const DRIFT_S = 0.04; // the sound this far from the clock's time is started again from it
const START_S = 0.05; // a start begins this long after now, so its first piece is on time
const FADE_S = 0.004; // a start or stop against silence or a cut is faded over this long
const RETRY_MS = 3000; // a piece that could not be fetched or decoded is asked for again after this long
const STANDS_MS = 150; // an audio clock that has not moved for this long stands (the engine's output is starting or stalled)

// `io` for tests: {fetchBytes(path), decode(bytes, sound), context(), now()}.
export function createPreviewSound(io = browserIO()) {
  let sound = null; // {rate, channels, duration, pieces}
  const cache = new Map(); // piece index -> {buffer, promise, used, failedAt}
  let ctx = null;
  let run = null; // {clock, speed, film, at, planned}
  let nodes = [];
  let uses = 0;
  let failed = 0;
  const clockWatch = audioClockWatch(io.now || (() => performance.now()));
  const watchClock = () => clockWatch.moving(ctx);

  function load(k) {
    let c = cache.get(k);
    // A piece that could not be had is asked for again after a while, not every frame.
    if (c && c.failedAt != null && Date.now() - c.failedAt > RETRY_MS) c = null;
    if (!c) {
      const part = sound.pieces[k];
      const mine = sound;
      c = { buffer: null, used: 0 };
      c.promise = io
        .fetchBytes(part.path)
        .then((bytes) => io.decode(bytes, mine))
        .then((b) => mine === sound && (c.buffer = b))
        .catch((e) => {
          c.failedAt = Date.now();
          if (!failed++) pageLog('Editor', `the preview's sound: ${part.path} could not be played (${errorText(e)})`);
        });
      cache.set(k, c);
      // The least recently used beyond the few kept go (never one still loading).
      const spare = [...cache.entries()].filter(([, e]) => (e.buffer || e.failedAt != null) && e !== c).sort((x, y) => x[1].used - y[1].used);
      while (cache.size > KEEP && spare.length) cache.delete(spare.shift()[0]);
    }
    c.used = ++uses;
    return c;
  }

  function stopAll() {
    for (const n of nodes) {
      try {
        n.src.stop();
      } catch {
        /* never started or already ended */
      }
      n.src.disconnect();
    }
    nodes = [];
    run = null;
  }

  function start(it, fresh) {
    const c = cache.get(it.piece);
    const now = ctx.currentTime;
    const late = Math.max(0, now - it.when);
    if (it.duration - late <= 0.005) return;
    const src = ctx.createBufferSource();
    src.buffer = c.buffer;
    const gain = ctx.createGain();
    src.connect(gain).connect(ctx.destination);
    const when = it.when + late;
    const end = it.when + it.duration;
    if (it.fadeIn || fresh || late > 0) {
      gain.gain.setValueAtTime(0, when);
      gain.gain.linearRampToValueAtTime(1, when + FADE_S);
    }
    if (it.fadeOut) {
      gain.gain.setValueAtTime(1, end - FADE_S);
      gain.gain.linearRampToValueAtTime(0, end);
    }
    src.start(when, it.offset + late, it.duration - late);
    const n = { src, end };
    src.onended = () => (nodes = nodes.filter((x) => x !== n));
    nodes.push(n);
  }

  // Starts what the film sounds in the coming moment, piece by piece as they are ready.
  function schedule(time, map) {
    const to = Math.min(map.outputDuration, time + AHEAD_S);
    while (run.planned < to - 1e-6) {
      const { items, next } = planSound({ map, sound, from: run.planned, to, film: run.film, at: run.at, speed: run.speed });
      // A piece that could not be had stays silent; one still loading is waited for.
      const have = (it) => (cache.get(it.piece) || {}).buffer;
      const waiting = items.findIndex((it) => !have(it) && (cache.get(it.piece) || {}).failedAt == null);
      for (const it of waiting < 0 ? items : items.slice(0, waiting)) if (have(it)) start(it, it.film <= run.film + 1e-6);
      if (waiting >= 0) {
        run.planned = items[waiting].film; // taken up again once it is decoded
        return;
      }
      run.planned = next;
    }
  }

  const filmNow = () => (run && ctx && ctx.currentTime >= run.at ? run.film + (ctx.currentTime - run.at) * Math.max(1, Math.abs(run.speed)) : null);

  return {
    // The recording's sound in pieces (null: none, or not known yet).
    setSound(next) {
      if (next === sound) return;
      stopAll();
      cache.clear();
      sound = next && Array.isArray(next.pieces) && next.pieces.length ? next : null;
    },
    get ready() {
      return !!sound;
    },
    // The pieces about film time t made ready (the paused preview, so Play sounds at once).
    prepare(map, t) {
      if (!sound || !map) return;
      for (const k of piecesNeeded({ map, sound, from: t, to: t + LOAD_S })) load(k);
    },
    // The film time the sound plays now for this clock; null until its sound has begun.
    time: (clock) => (run && run.clock === clock && watchClock() ? filmNow() : null),
    // One frame of playback: the sound kept where the clock is. The first call of a play
    // comes from the person's Play, so the engine lets the context start.
    sync({ clock, map, time, speed = 1 }) {
      if (!sound || !map) return;
      if (!ctx) ctx = io.context(sound);
      if (!ctx) return;
      if (ctx.state === 'suspended') ctx.resume().catch(() => {});
      const moving = watchClock();
      const needed = piecesNeeded({ map, sound, from: time, to: time + LOAD_S, speed });
      for (const k of needed) load(k);
      const at = moving ? filmNow() : null;
      const off = run && (run.clock !== clock || run.speed !== speed || (at != null && Math.abs(at - time) > DRIFT_S));
      if (off) stopAll();
      if (!run) {
        // Begun once the context's clock runs (a new context starts a moment after it is
        // made, and a start reckoned from its standing clock would come late) and what
        // sounds first is decoded (a card or a silent stretch needs nothing).
        if (ctx.state !== 'running' || !(ctx.currentTime > 0) || !moving) return;
        const first = needed.length ? cache.get(needed[0]) : null;
        if (first && !first.buffer && first.failedAt == null) return;
        // The film meanwhile goes on with the picture: the sound starts where it will be then.
        const film = Math.min(map.outputDuration, time + START_S * Math.max(1, Math.abs(speed)));
        run = { clock, speed, film, at: ctx.currentTime + START_S, planned: film };
      }
      schedule(time, map);
    },
    stop: stopAll,
    close() {
      stopAll();
      cache.clear();
      if (ctx && ctx.close) ctx.close().catch(() => {});
      ctx = null;
      clockWatch.reset();
    },
  };
}

// The engine's audio clock can stand for a second or more after it says it runs (its output
// starting) and then leap on: the sound is begun, and leads the film, only while that clock
// is seen to move. `wall()` gives milliseconds.
function audioClockWatch(wall) {
  let last = -1;
  let movedAt = -Infinity;
  let moves = 0;
  return {
    moving(ctx) {
      if (!ctx) return false;
      const t = ctx.currentTime;
      if (t !== last) {
        if (last >= 0 && t > last) moves += 1;
        [last, movedAt] = [t, wall()];
      }
      return moves >= 2 && wall() - movedAt < STANDS_MS;
    },
    reset: () => ([last, movedAt, moves] = [-1, -Infinity, 0]),
  };
}

function browserIO() {
  let decoder = null;
  return {
    fetchBytes: (path) =>
      fetch(assetUrl(path)).then((r) => {
        if (!r.ok) throw new Error(`${r.status}`);
        return r.arrayBuffer();
      }),
    // Decoded at the sound's own rate, so no piece is resampled and pieces join exactly.
    decode(bytes, sound) {
      const Offline = globalThis.OfflineAudioContext || globalThis.webkitOfflineAudioContext;
      if (!decoder || decoder.sampleRate !== sound.rate) decoder = new Offline(Math.max(1, sound.channels || 2), 1, sound.rate || 48000);
      return decoder.decodeAudioData(bytes);
    },
    context(sound) {
      const Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
      if (!Ctx) return null;
      try {
        return new Ctx({ sampleRate: sound.rate || 48000, latencyHint: 'interactive' });
      } catch {
        return new Ctx();
      }
    },
  };
}
