// record-hud.html: elapsed time, the mark chord, Stop and Hide. The window may call only
// the program's own commands; events reach it natively but it relies on none (the
// recording's owner is the background page, which Stop reaches through toggle_recording).
import { useEffect, useState } from 'preact/hooks';
import { Square, EyeOff, Bookmark } from 'lucide-preact';
import { mountPage } from '../../kit/mount.jsx';
import { errorText } from '../../kit/bridge.js';
import { pageLog } from '../../kit/boot.js';
import { registerStrings, t, formatClock } from '../../kit/i18n.js';
import { settings } from '../../kit/settings.js';
import { setContentProtection, toggleRecording, hideRecordHudNow, wowCombatlogStatus, recordHudResize } from '../../kit/commands/recording.js';
import { activeRecording } from '../../lib/recording/state.js';
import strings from './strings.js';

registerStrings('hud', strings);

function Hud() {
  const [startedAt] = useState(() => (activeRecording(localStorage) || {}).startedAt || Date.now());
  const [now, setNow] = useState(Date.now());
  const [stopping, setStopping] = useState(false);
  const [combat, setCombat] = useState(false);
  useEffect(() => {
    setContentProtection(true).catch(() => {});
    const tick = setInterval(() => setNow(Date.now()), 500);
    let expanded = false;
    const check = async () => {
      try {
        const s = await wowCombatlogStatus();
        const show = !!s && s.state === 'off';
        setCombat(show);
        if (show !== expanded) {
          expanded = show;
          await recordHudResize(expanded);
        }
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
  const chord = (settings.value.shortcuts && settings.value.shortcuts.markMoment) || 'Super+Alt+Z';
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
        <span id="timer" class="timer">{formatClock((now - startedAt) / 1000)}</span>
        <span id="mark-key" class="hint-inline" title={t('hud.mark', { chord })}>
          <Bookmark size={11} aria-hidden="true" /> {chord}
        </span>
        <button id="stop" class="stop" disabled={stopping} onClick={stop} title={t('hud.stop')} data-ui-id="hud.stop">
          <Square size={12} aria-hidden="true" /> {t('hud.stop')}
        </button>
        <button id="hide" class="hide" onClick={() => hideRecordHudNow().catch(() => {})} title={t('hud.hide')} aria-label={t('hud.hide')}>
          <EyeOff size={12} aria-hidden="true" />
        </button>
      </div>
      <div id="combatlog" class="hint" hidden={!combat}>
        {t('hud.combatlog')}
      </div>
    </>
  );
}

mountPage('record-hud', Hud);
