// Toasts: toast(text, {kind: 'info'|'ok'|'error', timeout}). Errors stay until dismissed.
// `text` may be a function: the toast is then worded anew when the language changes; a
// text that t() just wrote is kept as its key, so it follows the language too.
import { signal } from '@preact/signals';
import { liveText } from './i18n.js';

export const toasts = signal([]);
let nextToast = 1;
export function toast(text, { kind = 'info', timeout } = {}) {
  const id = nextToast++;
  toasts.value = [...toasts.value, { id, text: liveText(text), kind }];
  const ms = timeout ?? (kind === 'error' ? 0 : 4000);
  if (ms > 0) setTimeout(() => dismissToast(id), ms);
  return id;
}
export function dismissToast(id) {
  toasts.value = toasts.value.filter((x) => x.id !== id);
}
