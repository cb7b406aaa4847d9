// Annotations: tracking a region, naming what an arrow points at.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/annotations.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';

// payload {video, t0, start, end, x, y, w, h, ...} → per-frame keys
export const trackRegion = (payload) => invoke('track_region', { payload });
// payload {video, items: [{t, x, y, w, h}]} → one word per pointer
export const pointerTargets = (payload) => invoke('pointer_targets', { payload });
