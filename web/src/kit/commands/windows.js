// Small windows: pinned pictures and the cursor-effects overlay.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/windows.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
export const getPinImage = (label) => invoke('get_pin_image', { payload: label });
export const isCursorInsideWindow = (label) => invoke('is_cursor_inside_window', { payload: label });
export const closePinWindow = (label) => invoke('close_pin_window', { label });
export const getVfxCursorPosition = () => invoke('get_vfx_cursor_position');
