// Screenshots, snips and pinned pictures.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/capture.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/capture.js';

export const cacheDxgiFrame = (dpiScale) => invoke('cache_dxgi_frame', { dpiScale });
export const captureScreenshot = (payload) => invoke('capture_screenshot', { payload });
export const copyImageToClipboard = (dataUrl) => invoke('copy_image_to_clipboard', { payload: { dataUrl } });
export const autoSaveSnip = shaped.autoSaveSnip((args) => invoke('auto_save_snip', args));
export const saveImage = (dataUrl) => invoke('save_image', { payload: dataUrl });
export const createPinWindow = (image, bounds) => invoke('create_pin_window', { payload: { image, bounds } });
export const getPinImage = (label) => invoke('get_pin_image', { payload: label });
export const isCursorInsideWindow = (label) => invoke('is_cursor_inside_window', { payload: label });
export const movePinWindow = (label, dx, dy) => invoke('move_pin_window', { label, dx, dy });
export const closePinWindow = (label) => invoke('close_pin_window', { label });
