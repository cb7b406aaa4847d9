// Screenshots, snips and pinned pictures.
import { invoke } from '../bridge.js';

export const cacheDxgiFrame = (dpiScale) => invoke('cache_dxgi_frame', { dpiScale });
export const captureScreenshot = (payload) => invoke('capture_screenshot', { payload });
export const copyImageToClipboard = (dataUrl) => invoke('copy_image_to_clipboard', { payload: { dataUrl } });
export const autoSaveSnip = (dataUrl, opts = {}) => invoke('auto_save_snip', { payload: { dataUrl, ...opts } });
export const saveImage = (dataUrl) => invoke('save_image', { payload: dataUrl });
export const createPinWindow = (image, bounds) => invoke('create_pin_window', { payload: { image, bounds } });
export const getPinImage = (label) => invoke('get_pin_image', { payload: label });
export const isCursorInsideWindow = (label) => invoke('is_cursor_inside_window', { payload: label });
export const movePinWindow = (label, dx, dy) => invoke('move_pin_window', { label, dx, dy });
export const closePinWindow = (label) => invoke('close_pin_window', { label });
