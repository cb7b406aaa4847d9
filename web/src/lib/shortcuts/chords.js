// Global shortcuts: the actions, their default chords, reading a chord from a key press
// and finding conflicts (no DOM: tested in node).

export const ACTIONS = [
  ['toggleDailyMode', 'Ctrl+Shift+D'],
  ['toggleDrawingMode', 'Ctrl+`'],
  ['toggleWheelMenu', 'Alt+Q'],
  ['toggleScreenRecord', 'Ctrl+Shift+F9'],
  ['startSnip', 'Ctrl+Shift+S'],
  ['toggleDrag', 'Alt+D'],
  ['toggleCursor', 'Alt+C'],
  ['toggleTrail', 'Alt+T'],
  ['toggleSpotlight', 'Alt+1'],
  ['toggleReadingGuide', 'Alt+2'],
  ['toggleLaser', 'Alt+3'],
  ['toggleHighlighter', 'Alt+4'],
  ['toggleArrow', 'Alt+5'],
  ['toggleRoad', 'Alt+6'],
  ['toggleGradient', 'Alt+7'],
  ['togglePixel', 'Alt+8'],
  ['toggleLiveZoom', 'Alt+M'],
  ['toggleLiveZoomFull', 'Alt+Shift+M'],
  ['magnifierZoom', ''],
  ['restoreCursor', 'Ctrl+Shift+F5'],
  ['markMoment', 'Super+Alt+Z'],
];
export const DEFAULTS = Object.fromEntries(ACTIONS);

// The chord in effect: a stored non-empty text, else the default.
export function effectiveChord(shortcuts, action) {
  const v = shortcuts && typeof shortcuts[action] === 'string' ? shortcuts[action].trim() : '';
  return v || DEFAULTS[action] || '';
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Super', 'AltGraph']);
const NAMED = { ' ': 'Space', Escape: 'Esc', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right' };

// A keydown {key, code, ctrlKey, shiftKey, altKey, metaKey} as a chord ("Ctrl+Shift+D"),
// or null while only modifiers are held. Letters and digits come from `code`, so Shift
// does not change them.
export function chordFromKey(e) {
  if (MODIFIER_KEYS.has(e.key)) return null;
  let key;
  if (/^Key[A-Z]$/.test(e.code || '')) key = e.code.slice(3);
  else if (/^Digit[0-9]$/.test(e.code || '')) key = e.code.slice(5);
  else if (e.code === 'Backquote') key = '`';
  else key = NAMED[e.key] || (e.key && e.key.length === 1 ? e.key.toUpperCase() : e.key);
  if (!key) return null;
  const mods = [];
  if (e.ctrlKey) mods.push('Ctrl');
  if (e.metaKey) mods.push('Super');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  return [...mods, key].join('+');
}

// The same chord written either way ("shift+ctrl+d" and "Ctrl+Shift+D") compares equal.
export function normaliseChord(chord) {
  const parts = String(chord || '').split('+').map((p) => p.trim().toLowerCase()).filter(Boolean);
  if (!parts.length) return '';
  const key = parts.pop();
  const order = ['ctrl', 'super', 'alt', 'shift'];
  const alias = { control: 'ctrl', win: 'super', meta: 'super', cmd: 'super', option: 'alt' };
  const mods = [...new Set(parts.map((p) => alias[p] || p))].sort((a, b) => order.indexOf(a) - order.indexOf(b));
  return [...mods, key].join('+');
}

// {action: [other actions with the same chord]} for every chord used twice.
export function conflicts(shortcuts) {
  const byChord = new Map();
  for (const [action] of ACTIONS) {
    const c = normaliseChord(effectiveChord(shortcuts, action));
    if (!c) continue;
    if (!byChord.has(c)) byChord.set(c, []);
    byChord.get(c).push(action);
  }
  const out = {};
  for (const list of byChord.values()) {
    if (list.length < 2) continue;
    for (const a of list) out[a] = list.filter((b) => b !== a);
  }
  return out;
}
