// The live overlays: the cursor-effects overlay, the fluid wallpaper, the game cursor,
// live zoom, the fullscreen pause and the desktop-duplication preview.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/overlays.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/overlays.js';

export const startVfxOverlay = () => invoke('start_vfx_overlay');
export const stopVfxOverlay = () => invoke('stop_vfx_overlay');
export const isVfxOverlayActive = () => invoke('is_vfx_overlay_active');
export const setVfxContentProtection = (on) => invoke('set_vfx_content_protection', { payload: on });
export const getVfxCursorPosition = () => invoke('get_vfx_cursor_position');
export const setVfxSnapshot = (requestId, dataUrl) => invoke('set_vfx_snapshot', { payload: { requestId, dataUrl } });
// Changed settings members, shown live by every window without being saved.
export const updateOverlaySettings = (payload) => invoke('update_overlay_settings', { payload });

export const startFluidDesktop = (scene) => invoke('start_fluid_desktop', { payload: { scene } });
export const stopFluidDesktop = () => invoke('stop_fluid_desktop');
export const isFluidDesktopActive = () => invoke('is_fluid_desktop_active');
export const setFluidDesktopPerf = (mode) => invoke('set_fluid_desktop_perf', { payload: { mode } });

export const startGameOverlay = (schemeId) => invoke('start_game_overlay', { payload: { schemeId } });
export const stopGameOverlay = () => invoke('stop_game_overlay');
export const isGameOverlayActive = () => invoke('is_game_overlay_active');

export const toggleLiveZoom = () => invoke('toggle_live_zoom');
export const liveZoomArmed = () => invoke('live_zoom_armed');
export const setFullscreenSuspend = (on) => invoke('set_fullscreen_suspend', { payload: on });

export const dxgiStartCapture = shaped.dxgiStartCapture((args) => invoke('dxgi_start_capture', args));
export const dxgiCaptureFrame = shaped.dxgiCaptureFrame((args) => invoke('dxgi_capture_frame', args));
export const dxgiSetBreath = (enabled) => invoke('dxgi_set_breath', { enabled });
export const dxgiSetOverlayConfig = (config) => invoke('dxgi_set_overlay_config', config);
export const dxgiStopCapture = () => invoke('dxgi_stop_capture');

// The presenter overlay: magnifier/spotlight and the overlay window's mouse handling.
export const toggleSpotlightMode = () => invoke('toggle_spotlight_mode');
export const setIgnoreMouseEvents = (ignore) => invoke('set_ignore_mouse_events', { payload: ignore });
