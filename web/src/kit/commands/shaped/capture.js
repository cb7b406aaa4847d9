// How the capture wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/capture.js, generated from src/kernel/commands.json).

export const autoSaveSnip = (call) =>
  (dataUrl, opts = {}) => call({ payload: { dataUrl, ...opts } });
