// The daily window's one store: which tool owns the screen, and what the overlay shows.
import { signal, computed } from '@preact/signals';

export const mode = signal('idle'); // 'idle' | 'draw' | 'snip' | 'browser'
export const radial = signal(null); // {x, y} while the radial menu is open
export const dragStyle = signal(null); // a drag style name while one is on
export const magnifier = signal(null); // the latest "magnifier-frame"
export const suspended = signal(false); // a full-screen program runs
export const forceInteractive = signal(false); // layout mode (ctrl+alt+d)
export const overlayHidden = signal(false); // "Hide overlay" chosen: the window is away until shown again
export const notice = signal(null); // a short line at the top: {text, until}
export const countdown = signal(0);

// The window takes the mouse only while something on it wants it.
export const interactive = computed(
  () => !suspended.value && (mode.value !== 'idle' || radial.value !== null || forceInteractive.value),
);

let noticeTimer = 0;
export function flash(text, ms = 1600) {
  notice.value = { text };
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => (notice.value = null), ms);
}

// The countdown before a recording: the seconds left, from the time it ends (a late
// timer shows the right number and never leaves one behind).
let countdownEnd = 0;
let countdownTimer = 0;
export function startCountdown(seconds) {
  countdownEnd = Date.now() + seconds * 1000;
  const tick = () => {
    const left = Math.ceil((countdownEnd - Date.now()) / 1000);
    countdown.value = Math.max(0, left);
    clearTimeout(countdownTimer);
    if (left > 0) countdownTimer = setTimeout(tick, Math.min(250, countdownEnd - Date.now()));
  };
  tick();
}
