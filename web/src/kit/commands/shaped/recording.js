// How the recording wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/recording.js, generated from src/kernel/commands.json).

export const finalizeWebcamRecording = (call) =>
  (outputPath, posData, posPath) =>
    call({ outputPath, posData, posPath });

export const saveWebcamRecording = (call) =>
  (videoData, outputPath, posData, posPath) =>
    call({ videoData, outputPath, posData, posPath });

// Region selection: the result arrives as "region-selected" / "region-select-cancelled".
export const enterRegionSelect = (call) =>
  (presetW, presetH) =>
    call(presetW > 0 && presetH > 0 ? { presetW, presetH } : {});

// A still of the desktop taken before a selection surface covers it (a JPEG data URL, or "").
export const cacheDxgiFrame = (call) =>
  (dpiScale = 1) => call({ dpiScale });
