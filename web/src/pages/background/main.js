// The hidden "background" window: the one owner of the recording. It starts and stops
// on "toggle-screen-record" (tray, shortcut, the home window's Record, the HUD's Stop,
// agents), keeps the shared recording state and tells every window through the
// "recording-state" event.
import { invoke, listen, errorText } from '../../kit/bridge.js';
import { announceStart, pageLog } from '../../kit/boot.js';
import { settings, startSettings } from '../../kit/settings.js';
import { parseError } from '../../kit/errors.js';
import * as rec from '../../kit/commands/recording.js';
import { recordingOptions } from '../../lib/recording/options.js';
import { STATE_EVENT, BACKDROP_KEY, activeRecording, setActive, recordingEnded } from '../../lib/recording/state.js';
import { startWebcam, stopWebcam } from './webcam.js';
import { frontendLog } from '../../kit/commands/app.js';
import { getSavedSettings } from '../../kit/commands/settings.js';

// What the program waits for before it sends this page a toggle of its own.
export const READY_LINE = '[Boot] #/background listening';

const store = window.localStorage;
let busy = false;
let pendingRegion = false;
// The selector's "Start recording" sends a second toggle shortly after the region: it
// must not stop the recording it just started.
let ignoreTogglesUntil = 0;
// Where the running recording's sound stopped (s), once it has.
let soundLostAt = null;
// The chosen microphone that is not in the running recording: {device, at} (at null when
// it was not there at the start, else s into the recording where it went away).
let micLost = null;
// Frames of the running recording are being dropped: {cause, at} ('disk' | 'computer').
let framesLost = null;

// Every window hears the new state: {recording, startedAt, path, phase, error, ended,
// warning, soundLostAt, micLost, framesLost, framesDropped}.
function tell(state) {
  return invoke('plugin:event|emit', { event: STATE_EVENT, payload: state }).catch(() => {});
}

async function afterStart(result) {
  soundLostAt = null;
  framesLost = null;
  micLost = typeof result.microphone_missing === 'string' ? { device: result.microphone_missing, at: null } : null;
  // The recording's start is its file's first frame, as the program reports it.
  const startedAt = Number.isFinite(result.started_unix_ms) ? Math.round(result.started_unix_ms) : Date.now();
  // A window that opens later (the HUD) finds what the recording goes without beside it.
  setActive(store, { startedAt, path: result.path || '', ...(micLost ? { micLost } : {}) });
  await rec.setTrayRecordingState(true).catch(() => {});
  await rec.setViewfinderRecording(true).catch(() => {});
  // The presenter overlay's drawing belongs in the recording.
  await rec.setDailyContentProtection(false).catch(() => {});
  await tell({ recording: true, startedAt: activeRecording(store).startedAt, phase: 'recording', micLost });
  startWebcam(settings.value);
}

async function begin(region = null) {
  // The settings as saved now (the home window may have changed them a moment ago).
  settings.value = (await getSavedSettings().catch(() => null)) || settings.value;
  const plan = recordingOptions(settings.value, region);
  if (plan.error) return tell({ recording: false, phase: 'error', errorKey: plan.error });
  if (plan.needsRegion) {
    pendingRegion = true;
    await tell({ recording: false, phase: 'choosing-region' });
    // The selector shows the desktop under its veil: without a compositor a transparent
    // window would show black, so it gets a still taken before it opens.
    const still = await rec.cacheDxgiFrame(window.devicePixelRatio || 1).catch(() => '');
    try {
      if (typeof still === 'string' && still.startsWith('data:image/')) store.setItem(BACKDROP_KEY, still);
      else store.removeItem(BACKDROP_KEY);
    } catch {
      store.removeItem(BACKDROP_KEY);
    }
    try {
      await rec.enterRegionSelect();
    } catch (e) {
      pendingRegion = false;
      await tell({ recording: false, phase: 'error', error: errorText(e) });
    }
    return;
  }
  await tell({ recording: false, phase: 'starting' });
  // The recording is made ready while the countdown shows; its first frame is the
  // countdown's end.
  let options = plan.options;
  if (settings.value.recordCountdown === true) {
    options = { ...options, start_at_unix_ms: Date.now() + 3000 };
    await rec.startCountdown().catch(() => {});
  }
  let result;
  try {
    result = await rec.startFfmpegRecording(options);
  } catch (e) {
    result = { success: false, error: errorText(e) };
  }
  if (result && result.success) return afterStart(result);
  const error = (result && result.error) || 'the recording did not start';
  pageLog('Background', 'start failed: ' + error);
  await tell({ recording: false, phase: 'error', error, code: parseError(error).code });
}

async function ended(result) {
  const entry = recordingEnded(store, result);
  await rec.setTrayRecordingState(false).catch(() => {});
  await rec.setViewfinderRecording(false).catch(() => {});
  await keepDailyOutOfCaptures();
  const saved = !!(result && result.success);
  await tell({
    recording: false,
    phase: saved ? 'stopped' : 'error',
    ended: entry,
    error: result && !result.success ? result.error || 'no result' : null,
    // What a saved recording lost on the way (the sound stopped during it ...).
    warning: saved && result.warning ? result.warning : null,
    soundLostAt: saved && Number.isFinite(result.sound_lost_at_s) ? result.sound_lost_at_s : null,
    // What a take that lost frames lost: {dropped, picture, take, cause}.
    framesDropped:
      saved && Number.isFinite(result.frames_dropped)
        ? { dropped: result.frames_dropped, picture: result.picture_s, take: result.take_s, cause: result.frames_lost_cause }
        : null,
  });
}

// While nothing records, the presenter window (its tools, the radial menu, the day browser)
// is kept out of every capture: the all-day recording, screenshots and the magnifier see
// the desktop behind it. A recording takes it back in for its drawing.
async function keepDailyOutOfCaptures() {
  if (activeRecording(store) || settings.value.magnifierFixMirror === false) return;
  await rec.setDailyContentProtection(true).catch(() => {});
}

async function stop() {
  await tell({ recording: true, phase: 'stopping', startedAt: (activeRecording(store) || {}).startedAt });
  await stopWebcam();
  let result;
  try {
    result = await rec.stopFfmpegRecording();
  } catch (e) {
    result = { success: false, error: errorText(e) };
  }
  await ended(result);
}

async function toggle() {
  if (busy || pendingRegion || Date.now() < ignoreTogglesUntil) return; // a start is under way (or the selector's own second toggle)
  busy = true;
  try {
    if (activeRecording(store)) await stop();
    else await begin();
  } catch (e) {
    pageLog('Background', 'recording toggle failed: ' + errorText(e));
  } finally {
    busy = false;
  }
}

export async function start() {
  announceStart('background');
  // The program just started: nothing records yet.
  setActive(store, null);
  await startSettings();
  listen('toggle-screen-record', toggle);
  // The presenter window, at start and whenever it opens again.
  keepDailyOutOfCaptures();
  listen('daily-mode-changed', (on) => on && keepDailyOutOfCaptures());
  listen('region-selected', async (r) => {
    if (!pendingRegion) return;
    busy = true;
    try {
      // Region mode records the rectangle just chosen.
      pendingRegion = false;
      await begin(r);
      ignoreTogglesUntil = Date.now() + 1500;
    } finally {
      pendingRegion = false;
      busy = false;
    }
  });
  listen('region-select-cancelled', () => {
    if (!pendingRegion) return;
    pendingRegion = false;
    tell({ recording: false, phase: 'idle' });
  });
  // A recording that ended by itself (its recorder stopped).
  listen('recording-ended', (result) => {
    if (activeRecording(store)) ended(result);
  });
  // The sound stopped while the picture goes on: every window is told at once.
  listen('recording-sound-lost', (p) => {
    const a = activeRecording(store);
    if (!a) return;
    soundLostAt = p && Number.isFinite(p.at_s) ? p.at_s : 0;
    tell({ recording: true, startedAt: a.startedAt, phase: 'recording', soundLostAt, micLost, framesLost });
  });
  // Frames are being dropped (the disk or the computer cannot keep up): every window is told at once.
  listen('recording-frames-dropped', (p) => {
    const a = activeRecording(store);
    if (!a || !p || (p.cause !== 'disk' && p.cause !== 'computer')) return;
    framesLost = { cause: p.cause, at: Number.isFinite(p.at_s) ? p.at_s : null };
    setActive(store, { ...a, framesLost });
    tell({ recording: true, startedAt: a.startedAt, phase: 'recording', soundLostAt, micLost, framesLost });
  });
  // The chosen microphone went away (or was not there): the picture and the other sound go on.
  listen('recording-microphone-lost', (p) => {
    const a = activeRecording(store);
    if (!a || !p || typeof p.device !== 'string') return;
    micLost = { device: p.device, at: Number.isFinite(p.at_s) ? p.at_s : null };
    setActive(store, { ...a, micLost });
    tell({ recording: true, startedAt: a.startedAt, phase: 'recording', soundLostAt, micLost, framesLost });
  });
  // A window that opens asks where things stand.
  listen('recording-state-query', () => {
    const a = activeRecording(store);
    tell(a ? { recording: true, startedAt: a.startedAt, phase: 'recording', soundLostAt, micLost, framesLost } : { recording: false, phase: 'idle' });
  });
  // Toggles are heard from now on: an agent's start waits for this line.
  await frontendLog(READY_LINE).catch(() => {});
}
