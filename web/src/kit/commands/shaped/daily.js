// How the daily wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/daily.js, generated from src/kernel/commands.json).

export const dailyRecordStart = (call) =>
  (opts = {}) => call(opts);

// The calling window takes the keyboard (a text box of an overlay page) or gives it back.
export const setKeyboardFocus = (call) =>
  (take) => call({ payload: !!take });
export const setKeyboardGrab = (call) =>
  (hold) => call({ payload: !!hold });
