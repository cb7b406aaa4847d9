// How the captions wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/captions.js, generated from src/kernel/commands.json).

// Progress arrives as "asr-progress" (percent) and "asr-telemetry" {lang, uiSimplified, simpLeft}.
export const asrTranscribe = (call) =>
  ({ videoPath, language, rangeStart, rangeEnd, ranges, model }) => {
    const args = { videoPath };
    if (language) args.language = language;
    if (rangeStart != null) args.rangeStart = rangeStart;
    if (rangeEnd != null) args.rangeEnd = rangeEnd;
    if (ranges) args.ranges = ranges;
    if (model) args.model = model;
    return call(args);
  };
