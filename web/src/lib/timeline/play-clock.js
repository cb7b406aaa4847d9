// The preview's play clock: the film's time (output seconds) while the preview plays. The
// film plays its pieces in order (kept stretches at their rate, holds such as cards with
// the picture frozen); the video element plays the source underneath. While the video
// moves, the clock follows it, so picture and sound stay together; when it stands still
// (a seek that takes long, a rate change the engine chokes on, a source that reloads) the
// clock goes on by the wall clock and the video is told again where to be, so the time
// never stops and the picture catches up.
//
// `video` is the element's small surface: {time(), playing(), seeking(), ready(),
// seek(t), play(), pause(), setRate(r)}, and where it can, reload(t): the element made
// anew (its media pipeline with it) and put at t. `now()` gives milliseconds.
//
// Where the page plays the film's sound itself, `lead()` gives the film time that sound
// plays now (null until it has begun): the film's time then goes by the sound, never
// waits for the video (a cut's seek holds no sound back), and the video follows it; a
// seek over a cut aims where the film will be when it lands.
//
// A seek while the video plays lands in a frame or two. Now and then an engine's pipeline
// stops for good where a seek landed it, or where a paused video was played (its sound
// output does not start again), and waits whatever it is asked until the element is loaded
// anew. So playback never pauses and plays a video to get it moving: one that stands where
// a seek sent it is loaded anew; one that stands otherwise is sent again first.

const STALL_MS = 350; // a video that has not moved for this long is stalled
const GRACE_MS = 1000; // how long the clock waits for the video after starting a stretch
const LANDED_MS = 150; // how long a video may stand where a seek landed it before it is sent again
const SEEK_MS = 1500; // a seek that has not landed after this long is made again
const DRIFT_S = 0.8; // a video this far behind the clock is sent to where the clock is
const LEAP_S = 0.5; // a video this much further on than it can have played since it last moved has lost its place
const AHEAD_S = 0.1; // a cut is jumped at most this much before it: the frame it would have come in
const AHEAD_LED_S = 0.08; // led by the sound, a video this far ahead of it is sent back to where the film is
const LAND_S = 0.08; // how long a seek over a cut is first taken to land (aimed ahead by this, led by the sound)
const EPS = 1e-4;

// The source time a piece of the film shows at film time t.
const srcOf = (p, t) => (p.kind === 'hold' ? p.src : Math.min(p.srcEnd, p.srcStart + (t - p.outStart) * p.rate));

// The film's time after a frame: the sound's where it leads; else the video's while it
// plays well (ahead, where a seek landed late, or on time; a little behind, it is waited
// for); else, standing still, the wall clock's once a new stretch's grace is over.
const nextTime = (o, { led, healthy = false, fromVideo = 0, waited, step }) =>
  led != null ? Math.max(o, led) : healthy ? Math.max(o, fromVideo) : waited ? o + step : o;

// Led by the sound, a video that has run ahead of it (it played on while the sound was
// beginning) is sent where the film will be when the seek lands, so the picture shows what
// is heard and nothing of a cut that comes.
const aheadOfSound = (led, healthy, behind) => led != null && healthy && -behind > AHEAD_LED_S;

// Whether the film's next piece starts elsewhere in the source (a cut) less than `ahead`
// seconds of film after o.
const cutWithin = (p, next, o, ahead) => p.kind === 'play' && !!next && next.kind === 'play' && Math.abs(next.srcStart - p.srcEnd) >= 1e-3 && p.outEnd - o < ahead;

// A video sent somewhere (a seek into a stretch, or sent again) until it plays on from
// there. The grace of a new stretch is for its seek: a video that has landed and stands
// is `held`.
function landingWatch() {
  let sent = false;
  let landedAt = null; // wall time it stood where it was sent, its seek done
  return {
    reset(on) {
      [sent, landedAt] = [on, null];
    },
    held(t, { seeking, moved, vMoved }) {
      if (moved) sent = false;
      if (!sent) return false;
      if (!seeking && landedAt == null) landedAt = t;
      if (landedAt == null) return false;
      return t - landedAt >= LANDED_MS && t - vMoved > LANDED_MS;
    },
  };
}

// The video sent again when it does not move: a seek a little ahead, or where a seek did
// not get it moving, the element loaded anew; each retry waits longer, so a slow engine
// is not kept seeking for ever.
// It also learns how long a seek into a new stretch takes here until the video moves:
// led by the sound, the next such seek aims that far ahead.
function retrier(video, now) {
  let at = -Infinity; // wall time of the last retry
  let gap = STALL_MS;
  let tries = 0; // how often the video has been sent since it last moved
  let land = LAND_S;
  let seekedAt = null;
  return {
    land: () => land,
    moved() {
      tries = 0;
      if (seekedAt != null) land = Math.min(0.4, Math.max(0.02, 0.6 * land + 0.4 * ((now() - seekedAt) / 1000)));
      seekedAt = null;
    },
    healthy: () => (gap = STALL_MS),
    restart: () => (at = -Infinity),
    // A seek into a new stretch is the first try: the wait for another starts from it.
    seeked() {
      tries = Math.max(tries, 1);
      [gap, at, seekedAt] = [STALL_MS, -Infinity, now()];
    },
    due: (t) => t - at > gap,
    // A seek into the stretch the video plays, as a new stretch's seek is.
    aim(to) {
      video.seek(to);
      this.seeked();
    },
    send(t, to) {
      [at, seekedAt] = [t, null];
      gap = Math.min(gap * 2, 3000);
      if (tries >= 1 && video.reload) video.reload(to);
      else video.seek(to);
      tries += 1;
      video.play();
    },
  };
}

export function createPlayClock({ map, video, now, speed = 1, lead = null }) {
  let o = 0; // film time
  let last = 0; // wall time of the last tick
  let piece = null;
  let vLast = null; // the video's time when it last moved (or was first read, after a stretch began or a seek)
  let vLastAt = 0; // the wall time of that reading
  let vMoved = 0; // wall time the video last moved
  const retry = retrier(video, now);
  let lastDt = 0; // the wall seconds between the last two frames
  let enteredAt = 0;
  const landing = landingWatch();
  let seekingSince = null;
  let ended = false;
  const rate = () => Math.max(1, Math.abs(speed || 1));

  const pieceAt = (t) => map.pieces.find((p) => t < p.outEnd - EPS) || null;

  // Puts the video where the film is now: paused on the frame of a hold, playing a stretch.
  function enter(p, { seek = true } = {}) {
    piece = p;
    if (!p) return;
    if (p.kind === 'hold') {
      video.pause();
      if (Math.abs(video.time() - p.src) > 0.02) video.seek(p.src);
    } else {
      video.setRate(Math.min(16, p.rate * rate()));
      const far = seek && Math.abs(video.time() - srcOf(p, o)) > 0.05;
      if (far) {
        // Led by the sound, the film goes on while the video seeks: it is sent where the film will be then.
        video.seek(srcOf(p, lead && lead() != null ? Math.min(p.outEnd, o + retry.land()) : o));
        retry.seeked();
      }
      landing.reset(far);
      video.play();
    }
    vLast = null;
    vMoved = now();
    enteredAt = vMoved;
  }

  return {
    get time() {
      return o;
    },
    get ended() {
      return ended;
    },
    // The source time the film shows now.
    get source() {
      return piece ? srcOf(piece, o) : map.locate(o).src;
    },
    start(from) {
      o = Math.max(0, Math.min(from, map.outputDuration));
      // From the very end the film starts again.
      if (o >= map.outputDuration - 1 / 60) o = 0;
      ended = false;
      last = now();
      retry.restart();
      enter(pieceAt(o));
    },
    setSpeed(s) {
      speed = s;
      if (piece && piece.kind === 'play') video.setRate(Math.min(16, piece.rate * rate()));
    },
    // One frame: advances the film's time; false once the film has ended.
    tick() {
      if (ended) return false;
      const t = now();
      const dt = Math.max(0, t - last) / 1000;
      last = t;
      lastDt = dt;
      if (!piece) {
        ended = true;
        video.pause();
        o = map.outputDuration;
        return false;
      }
      const led = lead ? lead() : null;
      if (piece.kind === 'hold') {
        o = nextTime(o, { led, waited: true, step: dt * rate() });
      } else {
        const vt = video.time();
        // An element loading anew (or not yet showing a frame) tells no time worth reading.
        const seeking = video.seeking() || !video.ready();
        seekingSince = seeking ? seekingSince ?? t : null;
        // A video further on than it can have played since it last moved has lost its place:
        // an engine whose pipeline stopped reports the source's end (and `ended`), though the
        // picture never got there. Such a time is no sign of life.
        const leapt = vLast != null && !seeking && vt - vLast > ((t - vLastAt) / 1000) * Math.min(16, piece.rate * rate()) + LEAP_S;
        const moved = vLast != null && vt > vLast + EPS && !seeking && !leapt;
        // Where a seek or a load lands is read afresh once it is done.
        if (seeking) vLast = null;
        else if (vLast == null || moved) {
          if (moved) {
            vMoved = t;
            retry.moved();
          }
          vLast = vt;
          vLastAt = t;
        }
        const fromVideo = piece.outStart + (vt - piece.srcStart) / piece.rate;
        const healthy = moved && vt >= piece.srcStart - EPS && vt <= piece.srcEnd + 0.05;
        if (healthy) retry.healthy();
        o = nextTime(o, { led, healthy, fromVideo, waited: t - enteredAt >= GRACE_MS, step: dt * rate() });
        const behind = o - fromVideo;
        const held = landing.held(t, { seeking, moved, vMoved });
        // A video that has lost its place is sent back at once (a play alone would start an
        // element that has ended from the source's beginning).
        const stuck = seeking ? t - seekingSince > SEEK_MS : leapt || held || (t - enteredAt >= GRACE_MS && (t - vMoved > STALL_MS || behind > DRIFT_S));
        const ahead = !stuck && aheadOfSound(led, healthy, behind);
        if ((stuck && retry.due(t)) || ahead) {
          // Told again where to be, a little ahead, since the seek itself takes a moment.
          if (ahead) retry.aim(srcOf(piece, Math.min(piece.outEnd, o + retry.land())));
          else retry.send(t, srcOf(piece, o) + Math.max(0, Math.min(piece.outEnd - o, 0.15) * piece.rate));
          [vMoved, vLast, seekingSince] = [t, null, null]; // where the seek lands is no sign of life
          landing.reset(true);
        } else if (!seeking && !leapt && !video.playing() && video.ready()) video.play();
      }
      // Close to a change of rate: the video is told what comes, so it can get ready for it.
      const coming = piece && piece.kind === 'play' && piece.outEnd - o < 0.5 ? pieceAt(piece.outEnd + EPS) : null;
      if (coming && coming.kind === 'play' && video.upcoming) video.upcoming(coming.rate * rate(), coming.srcStart);
      // A cut that would come in before the next frame is jumped now: the video seeks one
      // frame sooner and shows nothing of what was cut. (Led by the sound, the time is the
      // sound's: its seek is aimed ahead instead.)
      if (led == null && piece && cutWithin(piece, pieceAt(piece.outEnd + EPS), o, Math.min(lastDt * rate(), AHEAD_S))) o = piece.outEnd;
      // Past the piece's end: the next one (a speed change plays on, a cut or a hold moves the video).
      while (piece && o >= piece.outEnd - EPS) {
        const next = pieceAt(piece.outEnd + EPS);
        if (!next) {
          piece = null;
          break;
        }
        const contiguous = piece.kind === 'play' && next.kind === 'play' && Math.abs(next.srcStart - piece.srcEnd) < 1e-3;
        enter(next, { seek: !contiguous });
      }
      if (!piece) {
        o = map.outputDuration;
        ended = true;
        video.pause();
        return false;
      }
      return true;
    },
    stop() {
      video.pause();
      ended = true;
    },
  };
}
