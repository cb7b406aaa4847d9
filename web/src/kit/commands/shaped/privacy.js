// How the privacy wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/privacy.js, generated from src/kernel/commands.json).

export const privacyScan = (call) =>
  (videoPath, keepRanges) => call(keepRanges ? { videoPath, keepRanges } : { videoPath });
