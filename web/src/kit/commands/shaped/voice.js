// How the voice wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/voice.js, generated from src/kernel/commands.json).

// {model_ready, whisper_ready, ..., basic_ready, engine: "whisper" | "basic" | "none"}.
export const asrStatus = (call) =>
  (model) => call(model ? { model } : {});

// A whisper model file the person has, checked and kept in the model store: {path, bytes}.
export const asrUseModelFile = (call) =>
  (path, model) => call(model ? { path, model } : { path });

// Progress arrives as "asr-download-progress" {received, total}.
export const asrDownloadModel = (call) =>
  (url, model) => call(model ? { url, model } : { url });

// A model no digest is known for, fetched for the person to judge: {file, host, bytes, sha256}.
export const asrDownloadModelUnverified = (call) =>
  (url, model) => call(model ? { url, model } : { url });
