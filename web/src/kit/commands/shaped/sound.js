// How the sound wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/sound.js, generated from src/kernel/commands.json).

export const getAudioPeaks = (call) =>
  ({ buckets, mediaPath } = {}) => {
    const args = {};
    if (buckets) args.buckets = buckets;
    if (mediaPath) args.mediaPath = mediaPath;
    return call(args);
  };

export const voiceoverDenoiseTake = (call) =>
  (path, level) => call(level ? { path, level } : { path });
