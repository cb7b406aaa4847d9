// The export request of a project that holds nothing but its recording, as the export
// dialog sends it for the project's own choices (savedRequest): what the program sends for
// a project with no edit and no request of its own (one the all-day mode wrote, or one
// written by hand). The back end reads it from new-project-request.json beside this file;
// a test keeps the two the same, and `node web/scripts/new-project-request.mjs` writes the
// file anew.
import { coreRegistry } from './core.js';
import { createProject } from './document.js';
import { exportArgs, savedRequest } from './export-args.js';
import { installCaptionOps } from '../captions/cues.js';
import { installSoundParts } from '../sound/mix.js';
import { installEnds } from '../cards/ends.js';
import { installBadges } from '../cards/badges.js';
import { installAnnotations } from '../annotations/stickers.js';
import { installOverlays } from '../webcam/overlays.js';
import { installNarration } from '../director/narration-model.js';

// The model parts the editor's panels and the director install (each plug-in's `install`).
const EDITOR_PARTS = [installCaptionOps, installSoundParts, installEnds, installBadges, installAnnotations, installOverlays, installNarration];

export function newProjectRequest() {
  const registry = coreRegistry();
  for (const install of EDITOR_PARTS) install(registry);
  return savedRequest(exportArgs(registry, createProject(registry, { sourcePath: '', duration: 0 })));
}
