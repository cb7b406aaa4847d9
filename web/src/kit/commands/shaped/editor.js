// How the editor wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/editor.js, generated from src/kernel/commands.json).

// Opening the editor and the export it runs.
export const stopAndExportZoom = (call) =>
  ({ videoPath, mouseLogPath = '', compositeCursor = true, offsetMs = 0 }) =>
    call({ videoPath, mouseLogPath, compositeCursor, offsetMs });

export const openHighlightStudio = (call) =>
  (videoPath) => call(videoPath ? { videoPath } : {});

// The recording's side data.
export const getCursorLog = (call) =>
  (videoPath, smoothCursor) =>
    call(smoothCursor === undefined ? { videoPath } : { videoPath, smoothCursor });

export const getAudioPeaks = (call) =>
  ({ buckets, mediaPath } = {}) =>
    call({ ...(buckets ? { buckets } : {}), ...(mediaPath ? { mediaPath } : {}) });

export const getAgentMilestones = (call) =>
  (videoPath, { source, session } = {}) =>
    call({ videoPath, ...(source ? { source } : {}), ...(session ? { session } : {}) });

// Stitching clips into one film.
export const stitchMediaClips = (call) =>
  (paths, target, keepAsIs) =>
    call({ paths, target, ...(keepAsIs ? { keepAsIs } : {}) });
