// How the library wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/library.js, generated from src/kernel/commands.json).

export const recentProjects = (call) =>
  (dir, limit) => call(limit ? { dir, limit } : { dir });

export const probeMediaClips = (call) =>
  (paths, asIs) => call(asIs === undefined ? { paths } : { paths, asIs });

export const extractThumbs = (call) =>
  (videoPath, times, asDataUrl = true) => call({ videoPath, times, asDataUrl });
