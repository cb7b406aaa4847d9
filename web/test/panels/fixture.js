// An edit model with the editor's own parts and every media panel's parts.
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createProject } from '../../src/lib/edit-model/document.js';
import { exportArgs } from '../../src/lib/edit-model/export-args.js';
import { installCaptionOps } from '../../src/lib/captions/cues.js';
import { installSoundParts } from '../../src/lib/sound/mix.js';
import { installEnds } from '../../src/lib/cards/ends.js';
import { installBadges } from '../../src/lib/cards/badges.js';
import { installAnnotations } from '../../src/lib/annotations/stickers.js';
import { installOverlays } from '../../src/lib/webcam/overlays.js';

export function openProject(duration = 60, more = []) {
  const registry = coreRegistry();
  for (const install of [installCaptionOps, installSoundParts, installEnds, installBadges, installAnnotations, installOverlays, ...more]) install(registry);
  const doc = createProject(registry, { sourcePath: '/rec/demo.mp4', duration });
  return createEditModel({ registry, doc });
}

export const exportOf = (m, src) => exportArgs(m.registry, m.doc, { src });
export const near = (a, b, msg = '') => {
  if (Math.abs(a - b) > 1e-3) throw new Error(`${msg}: ${a} != ${b}`);
};
