// How the app wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/app.js, generated from src/kernel/commands.json).

// `result`: how the headless export ended, {film} or {error} (the runner page only).
export const exitApp = (call) =>
  (result = {}) => call(result);

export const resizeWindow = (call) =>
  (width, height) => call({ payload: [width, height] });
