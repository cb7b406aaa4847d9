// The editor window's title: what it holds ("demo.mp4 — Velkaro Editor"), in the person's
// language, following a change of language as the rest of the page does.
import { signal, effect } from '@preact/signals';
import { t, language } from '../../kit/i18n.js';

const held = signal('');

// The name of what the window holds (empty: nothing yet).
export function titleFor(name) {
  held.value = String(name || '');
}

export function followTitle() {
  return effect(() => {
    void language.value;
    document.title = held.value ? `${held.value} — ${t('editor.title')}` : t('editor.title');
  });
}
