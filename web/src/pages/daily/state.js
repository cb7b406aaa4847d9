// The daily window's one store: which tool owns the screen, and what the overlay shows.
import { signal, computed } from '@preact/signals';

export const mode = signal('idle'); // 'idle' | 'draw' | 'snip' | 'browser'
export const radial = signal(null); // {x, y} while the radial menu is open
export const dragStyle = signal(null); // a drag style name while one is on
export const magnifier = signal(null); // the latest "magnifier-frame"
export const suspended = signal(false); // a full-screen program runs
export const forceInteractive = signal(false); // layout mode (ctrl+alt+d)
export const keys = signal([]); // keystrokes on show: [{id, text, at}]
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
