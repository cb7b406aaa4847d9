// Home · Shortcuts: the 21 global shortcuts; click one and press the new chord (the
// program's own shortcuts pause meanwhile), conflicts shown, one or all reset. A change
// is saved first and the shortcuts are registered again after it, so the new chord works
// at once and the old one is free for other programs.
import { useEffect, useState } from 'preact/hooks';
import { Keyboard, RotateCcw } from 'lucide-preact';
import { useEvent } from '../../../../kit/events.js';
import { registerStrings, t } from '../../../../kit/i18n.js';
import { settings, saveSettings } from '../../../../kit/settings.js';
import { Button, IconButton, Section, ErrorNote, confirm, toast, toastError } from '../../../../kit/ui.jsx';
import { pauseShortcuts, resumeShortcuts } from '../../../../kit/commands/settings.js';
import { ACTIONS, DEFAULTS, chordFromKey, conflicts, effectiveChord } from '../../../../lib/shortcuts/chords.js';
import strings from './strings.js';

registerStrings('shortcuts', strings);

// "hotkey-register-failed" may come before this page exists: kept for the window's life.
const taken = [];

function Panel() {
  const shortcuts = settings.value.shortcuts && typeof settings.value.shortcuts === 'object' ? settings.value.shortcuts : {};
  const [capturing, setCapturing] = useState(null);
  const [failed, setFailed] = useState(taken.slice());
  useEvent('hotkey-register-failed', (p) => {
    taken.push(p);
    setFailed(taken.slice());
  });
  const clash = conflicts(shortcuts);
  const store = async (action, chord) => {
    try {
      // An empty text restores the default.
      await saveSettings({ shortcuts: { ...shortcuts, [action]: chord } });
      toast(t('keys.saved', { chord: chord || DEFAULTS[action] || t('keys.none') }), { kind: 'ok', timeout: 1500 });
    } catch (e) {
      toastError(e);
    }
  };
  const begin = async (action) => {
    setCapturing(action);
    await pauseShortcuts().catch(() => {});
  };
  const end = async () => {
    setCapturing(null);
    await resumeShortcuts().catch(() => {});
  };
  // A change made outside a capture pauses the shortcuts around its save as well.
  const rebind = async (save) => {
    await pauseShortcuts().catch(() => {});
    try {
      await save();
    } finally {
      await resumeShortcuts().catch(() => {});
    }
  };
  useEffect(() => {
    if (!capturing) return undefined;
    const onKey = async (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape' && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) return end();
      const chord = chordFromKey(e);
      if (!chord) return undefined;
      const action = capturing;
      setCapturing(null);
      await store(action, chord === DEFAULTS[action] ? '' : chord);
      return end();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [capturing, shortcuts]);
  useEffect(() => () => capturing && resumeShortcuts().catch(() => {}), []);
  const resetAll = async () => {
    if (!(await confirm({ title: t('keys.resetAll'), message: t('keys.confirmResetAll') }))) return;
    await rebind(async () => {
      try {
        await saveSettings({ shortcuts: Object.fromEntries(ACTIONS.map(([a]) => [a, ''])) });
        toast(t('kit.saved'), { kind: 'ok', timeout: 1500 });
      } catch (e) {
        toastError(e);
      }
    });
  };
  return (
    <Section title={t('keys.globalTitle')} actions={<Button icon={RotateCcw} onClick={resetAll}>{t('keys.resetAll')}</Button>}>
      <p class="hint small">{t('keys.hint')}</p>
      {failed.map((f, i) => (
        <ErrorNote key={i} error={t('keys.taken', { key: f.key, action: t(`keys.action.${f.action}`) })} />
      ))}
      <ul class="rows" id="shortcuts">
        {ACTIONS.map(([action]) => {
          const chord = effectiveChord(shortcuts, action);
          const custom = typeof shortcuts[action] === 'string' && shortcuts[action].trim() !== '';
          return (
            <li key={action} data-action={action}>
              <span style={{ flex: 1 }}>{t(`keys.action.${action}`)}</span>
              <button
                type="button"
                class={capturing === action ? 'chord chord-recording' : 'chord'}
                data-ui-id={`shortcuts.${action}`}
                aria-label={t('keys.change', { action: t(`keys.action.${action}`) })}
                onClick={() => (capturing === action ? end() : begin(action))}
              >
                {capturing === action ? t('keys.press') : chord || t('keys.none')}
              </button>
              <IconButton icon={RotateCcw} label={t('keys.reset')} disabled={!custom} onClick={() => rebind(() => store(action, ''))} />
              {clash[action] ? <span class="conflict">{t('keys.conflict', { actions: clash[action].map((a) => t(`keys.action.${a}`)).join(', ') })}</span> : null}
            </li>
          );
        })}
      </ul>
    </Section>
  );
}

export default { id: 'shortcuts', order: 90, label: 'tab.shortcuts', icon: Keyboard, keys: ['shortcuts', 'hotkeys'], Panel };
