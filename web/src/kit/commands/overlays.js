// The presenter overlay: magnifier/spotlight and the overlay window's mouse handling.
import { invoke } from '../bridge.js';

export const toggleSpotlightMode = () => invoke('toggle_spotlight_mode');
export const setIgnoreMouseEvents = (ignore) => invoke('set_ignore_mouse_events', { payload: ignore });
