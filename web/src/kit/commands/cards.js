// Cards: motion cards baked from the page's frames, cards composed from image layers,
// pictures for stickers and covers.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/cards.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';

// `body`: the raw bytes of lib/cards/motion.js bakeBody() (head length, head JSON, frames).
export const bakeMotionCard = (body) => invoke('bake_motion_card', body);
export const composeCardClip = ({ layers, outPath, duration, fps, cleanup }) => invoke('compose_card_clip', { layers, outPath, duration, fps, cleanup });
export const saveGraphicTemp = (b64Data) => invoke('save_graphic_temp', { b64Data });
export const readImageDataUrl = (path) => invoke('read_image_data_url', { path });
export const saveDataUrlFile = (path, dataUrl) => invoke('save_data_url_file', { path, dataUrl });
