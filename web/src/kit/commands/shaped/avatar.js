// How the avatar wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/avatar.js, generated from src/kernel/commands.json).

// `data`: a Uint8Array chunk.
export const writeRecordingChunk = (call) =>
  (data) => call({ data: Array.from(data) });

export const finishRecordingStream = (call) =>
  ({ isAudioOnly, audioFormat } = {}) => {
    const args = {};
    if (isAudioOnly != null) args.isAudioOnly = isAudioOnly;
    if (audioFormat) args.audioFormat = audioFormat;
    return call(args);
  };

// Progress arrives as "dh-progress" (a stage word).
export const dhGenerate = (call) =>
  ({ photoPath, audioPath, audioOffset, audioDur, apiKey, outDir, model, nameHint, provider, prompt }) => {
    const args = { photoPath, audioPath, audioOffset, audioDur, apiKey, outDir, model, nameHint, provider };
    if (prompt) args.prompt = prompt;
    return call(args);
  };
