// Small windows: pinned pictures and the cursor-effects overlay.
import { invoke } from '../bridge.js';

export const getPinImage = (label) => invoke('get_pin_image', { payload: label });
export const closePinWindow = (label) => invoke('close_pin_window', { label });
export const isCursorInsideWindow = (label) => invoke('is_cursor_inside_window', { payload: label });
export const getVfxCursorPosition = () => invoke('get_vfx_cursor_position');
