// Chords read from key presses, the defaults, and conflicts between actions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ACTIONS, chordFromKey, normaliseChord, conflicts, effectiveChord } from '../../src/lib/shortcuts/chords.js';

test('all 21 actions have their place', () => {
  assert.equal(ACTIONS.length, 21);
  assert.equal(new Set(ACTIONS.map(([a]) => a)).size, 21);
});

test('a key press becomes a chord; modifiers alone are none', () => {
  const cases = [
    [{ key: 'D', code: 'KeyD', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+D'],
    [{ key: '!', code: 'Digit1', altKey: true, shiftKey: true }, 'Alt+Shift+1'],
    [{ key: 'z', code: 'KeyZ', metaKey: true, altKey: true }, 'Super+Alt+Z'],
    [{ key: 'F9', code: 'F9', ctrlKey: true }, 'Ctrl+F9'],
    [{ key: '`', code: 'Backquote', ctrlKey: true }, 'Ctrl+`'],
    [{ key: 'Control', code: 'ControlLeft', ctrlKey: true }, null],
  ];
  for (const [e, want] of cases) assert.equal(chordFromKey(e), want, JSON.stringify(e));
});

test('chords compare whatever their spelling; conflicts name both actions', () => {
  assert.equal(normaliseChord('shift+control+d'), normaliseChord('Ctrl+Shift+D'));
  assert.equal(effectiveChord({ markMoment: '  ' }, 'markMoment'), 'Super+Alt+Z');
  assert.deepEqual(conflicts({}), {});
  const c = conflicts({ startSnip: 'ctrl+shift+d' });
  assert.deepEqual(c, { toggleDailyMode: ['startSnip'], startSnip: ['toggleDailyMode'] });
});
