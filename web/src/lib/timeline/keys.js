// The editor's keyboard: a key event to the name of what it does. Typing in a field
// never reaches here (the page checks the target first).

const TABLE = [
  // [key (lower case) or code, ctrl, shift, action]
  [' ', false, false, 'playPause'],
  ['j', false, false, 'shuttleBack'],
  ['k', false, false, 'shuttleStop'],
  ['l', false, false, 'shuttleForward'],
  ['arrowleft', false, false, 'frameBack'],
  ['arrowright', false, false, 'frameForward'],
  ['arrowleft', false, true, 'secondBack'],
  ['arrowright', false, true, 'secondForward'],
  ['arrowup', false, false, 'nudgeUp'],
  ['arrowdown', false, false, 'nudgeDown'],
  ['arrowup', false, true, 'nudgeUpMore'],
  ['arrowdown', false, true, 'nudgeDownMore'],
  ['home', false, false, 'toStart'],
  ['end', false, false, 'toEnd'],
  ['s', false, false, 'split'],
  ['b', true, false, 'split'],
  ['delete', false, false, 'delete'],
  ['backspace', false, false, 'delete'],
  ['z', true, false, 'undo'],
  ['z', true, true, 'redo'],
  ['y', true, false, 'redo'],
  ['s', true, false, 'save'],
  ['s', true, true, 'saveAs'],
  ['e', true, false, 'export'],
  ['+', false, false, 'zoomIn'],
  ['=', false, false, 'zoomIn'],
  ['-', false, false, 'zoomOut'],
  ['0', true, false, 'zoomFit'],
  ['?', false, true, 'keys'],
  ['?', false, false, 'keys'],
  ['escape', false, false, 'deselect'],
];

export function keyAction(e) {
  if (e.altKey) return null;
  const ctrl = !!(e.ctrlKey || e.metaKey);
  const key = String(e.key || '').toLowerCase();
  for (const [k, c, s, action] of TABLE) {
    if (k !== key || c !== ctrl) continue;
    // Shift matters for letters and arrows; "+" and "?" need it on most layouts.
    if (k.length === 1 && !/[a-z]/.test(k)) return action;
    if (s === !!e.shiftKey) return action;
  }
  return null;
}

// The list the "?" dialog shows: [keys, action].
export const KEY_LIST = [
  ['Space', 'playPause'],
  ['J / K / L', 'shuttle'],
  ['← / →', 'frame'],
  ['Shift+← / →', 'second'],
  ['S, Ctrl+B', 'split'],
  ['Delete', 'delete'],
  ['← ↑ → ↓', 'nudge'],
  ['Ctrl+Z', 'undo'],
  ['Ctrl+Shift+Z', 'redo'],
  ['Ctrl+S', 'save'],
  ['Ctrl+E', 'export'],
  ['+ / −', 'zoom'],
  ['Ctrl+wheel', 'wheelZoom'],
  ['?', 'keys'],
];
