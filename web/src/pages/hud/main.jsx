// record-hud.html: elapsed time, the mark chord (a sign when a mark is made), Stop with
// the record chord, and Hide; a line when the sound stopped during the recording. The chords are the effective ones, as the home window shows
// them. The window may call only the program's own commands; events reach it natively
// (the recording's owner is the background page, which Stop reaches through
// toggle_recording). A line too when the chosen microphone went away or was not there, and
// while frames are being dropped.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { Square, EyeOff, Bookmark, Check } from 'lucide-preact';
import { mountPage } from '../../kit/mount.jsx';
import { errorText } from '../../kit/bridge.js';
import { pageLog } from '../../kit/boot.js';
import { registerStrings, t, formatClock } from '../../kit/i18n.js';
import { settings } from '../../kit/settings.js';
import { useEvent } from '../../kit/events.js';
import { effectiveChord } from '../../lib/shortcuts/chords.js';
import { setContentProtection, toggleRecording, hideRecordHudNow, wowCombatlogStatus, recordHudResize } from '../../kit/commands/recording.js';
import { activeRecording, STATE_EVENT } from '../../lib/recording/state.js';
import { runningClock } from '../../lib/recording/clock.js';
import strings from './strings.js';

registerStrings('hud', strings);

// The cause of frames being dropped, as the program names it; null when none is told.
function lostCause(p) {
  return p && (p.cause === 'disk' || p.cause === 'computer') ? p.cause : null;
}

function Hud() {
  // The HUD opens as the file's first frame is grabbed; the recording's own start, once
  // the background page tells it, is what the clock counts from.
  const [startedAt, setStartedAt] = useState(() => (activeRecording(localStorage) || {}).startedAt || Date.now());
  useEvent(STATE_EVENT, (p) => {
    if (p && p.recording && Number.isFinite(p.startedAt)) setStartedAt(p.startedAt);
  });
  // Counted on the monotonic clock (a change of the system clock does not move it).
  const ran = useMemo(() => runningClock(startedAt), [startedAt]);
  const [now, setNow] = useState(performance.now());
  const [stopping, setStopping] = useState(false);
  const [combat, setCombat] = useState(false);
  // Where the sound stopped (s into the recording), once it has: the picture goes on.
  const [soundLost, setSoundLost] = useState(null);
  useEvent('recording-sound-lost', (p) => setSoundLost(p && Number.isFinite(p.at_s) ? p.at_s : 0));
  // Frames are being dropped (the disk or the computer cannot keep up): 'disk' | 'computer'.
  const [framesLost, setFramesLost] = useState(() => lostCause((activeRecording(localStorage) || {}).framesLost));
  useEvent('recording-frames-dropped', (p) => setFramesLost(lostCause(p)));
  useEvent(STATE_EVENT, (p) => {
    if (p && p.recording && p.framesLost) setFramesLost(lostCause(p.framesLost));
  });
  // The chosen microphone not in the recording: {device, at} (at null: not there at the start).
  const [micLost, setMicLost] = useState(() => {
    const m = (activeRecording(localStorage) || {}).micLost;
    return m && typeof m.device === 'string' ? { device: m.device, at: Number.isFinite(m.at) ? m.at : null } : null;
  });
  const heardMic = (p) => {
    if (p && typeof p.device === 'string') setMicLost({ device: p.device, at: Number.isFinite(p.at_s) ? p.at_s : null });
  };
  useEvent('recording-microphone-lost', heardMic);
  useEvent(STATE_EVENT, (p) => {
    if (p && p.recording && p.micLost) heardMic({ device: p.micLost.device, at_s: p.micLost.at });
  });
  const expanded = combat || soundLost !== null || micLost !== null || framesLost !== null;
  useEffect(() => {
    recordHudResize(expanded).catch(() => {});
  }, [expanded]);
  useEffect(() => {
    setContentProtection(true).catch(() => {});
    const tick = setInterval(() => setNow(performance.now()), 500);
    const check = async () => {
      try {
        const s = await wowCombatlogStatus();
        setCombat(!!s && s.state === 'off');
      } catch {
        /* the command is not available */
      }
    };
    const first = setTimeout(check, 1500);
    const poll = setInterval(check, 15000);
    return () => {
      clearInterval(tick);
      clearTimeout(first);
      clearInterval(poll);
    };
  }, []);
  const chord = effectiveChord(settings.value.shortcuts, 'markMoment');
  const stopChord = effectiveChord(settings.value.shortcuts, 'toggleScreenRecord');
  // A mark made (the mark shortcut while recording): a sign for a moment.
  const [marked, setMarked] = useState(0);
  useEvent('live-mark', () => setMarked(Date.now()));
  useEffect(() => {
    if (!marked) return undefined;
    const id = setTimeout(() => setMarked(0), 1500);
    return () => clearTimeout(id);
  }, [marked]);
  const stop = async () => {
    setStopping(true);
    try {
      await toggleRecording();
    } catch (e) {
      setStopping(false);
      pageLog('RecordHUD', 'stop failed: ' + errorText(e));
    }
  };
  return (
    <>
      <div class="hud">
        <span class="dot" aria-hidden="true" />
        <span id="timer" class="timer">{formatClock(ran(now))}</span>
        {marked ? (
          <span id="mark-key" class="hint-inline marked" role="status">
            <Check size={11} aria-hidden="true" /> {t('hud.marked')}
          </span>
        ) : (
          <span id="mark-key" class="hint-inline keyhint" title={t('hud.mark', { chord })}>
            <Bookmark size={11} aria-hidden="true" /> {chord}
          </span>
        )}
        <button id="stop" class="stop" disabled={stopping} onClick={stop} title={t('hud.stopChord', { chord: stopChord })} data-ui-id="hud.stop">
          <Square size={12} aria-hidden="true" /> {t('hud.stop')}
        </button>
        <button id="hide" class="hide" onClick={() => hideRecordHudNow().catch(() => {})} title={t('hud.hide')} aria-label={t('hud.hide')}>
          <EyeOff size={12} aria-hidden="true" />
        </button>
      </div>
      {/* The hints fill the grown window: every change paints all of it. */}
      <div class="hints" hidden={!expanded}>
        <div id="sound-lost" class="hint warn" role="alert" hidden={soundLost === null}>
          {soundLost === null ? '' : t('hud.soundLost', { at: formatClock(soundLost) })}
        </div>
        <div id="frames-dropped" class="hint warn" role="alert" hidden={framesLost === null}>
          {framesLost === null ? '' : t(`hud.framesDropped.${framesLost}`)}
        </div>
        <div id="mic-lost" class="hint warn" role="alert" hidden={micLost === null}>
          {micLost === null
            ? ''
            : micLost.at !== null
              ? t('hud.micLost', { device: micLost.device, at: formatClock(micLost.at) })
              : micLost.device === '__auto__'
                ? t('hud.micNone')
                : t('hud.micMissing', { device: micLost.device })}
        </div>
        <div id="combatlog" class="hint" hidden={!combat}>
          {t('hud.combatlog')}
        </div>
      </div>
    </>
  );
}

mountPage('record-hud', Hud);
