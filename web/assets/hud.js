// The record HUD: elapsed time, marks and the stop button. It may call only the
// program's own commands; events (marks) reach it natively.
import { invoke, listen, formatDuration, errorText } from './bridge.js';
import { activeRecording, stopRecording } from './recordings.js';

const startedAt = (activeRecording() && activeRecording().startedAt) || Date.now();
const timer = document.getElementById('timer');
const marked = document.getElementById('marked');
let marks = 0;
let hideMark = null;

invoke('set_content_protection', { payload: true }).catch(() => {});

setInterval(() => {
  timer.textContent = formatDuration((Date.now() - startedAt) / 1000);
}, 500);

function showMark(seconds) {
  marks += 1;
  marked.hidden = false;
  marked.textContent = `#${marks} ${typeof seconds === 'number' ? formatDuration(seconds - startedAt / 1000) : ''}`;
  clearTimeout(hideMark);
  hideMark = setTimeout(() => { marked.hidden = true; }, 1400);
}

listen('live-mark', (e) => showMark(e.payload));

// Marks are made with the markMoment shortcut; the panel shows its chord.
invoke('get_saved_settings').then((s) => {
  const chord = s && s.shortcuts && s.shortcuts.markMoment;
  document.getElementById('mark-key').textContent = chord ? `Mark: ${chord}` : 'Mark: Super+Alt+Z';
}, () => {});

document.getElementById('stop').addEventListener('click', async () => {
  document.getElementById('stop').disabled = true;
  try {
    await stopRecording(invoke);
  } catch (e) {
    document.getElementById('stop').disabled = false;
    invoke('frontend_log', { payload: '[RecordHUD] stop failed: ' + errorText(e) }).catch(() => {});
  }
});

// The game's combat-log hint: the panel grows while it shows.
let expanded = false;
async function combatLog() {
  try {
    const s = await invoke('wow_combatlog_status');
    const hint = document.getElementById('combatlog');
    const show = s && s.state === 'off';
    hint.hidden = !show;
    if (show) hint.textContent = 'Combat logging is off: type /combatlog in the game to turn it on.';
    if (show !== expanded) {
      expanded = show;
      await invoke('record_hud_resize', { payload: { expanded } });
    }
  } catch {
    /* the command is not available */
  }
}
setTimeout(combatLog, 1500);
setInterval(combatLog, 15000);
