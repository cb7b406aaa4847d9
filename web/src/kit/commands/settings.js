// The settings document and the assets folder.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/settings.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';

export const getSavedSettings = () => invoke('get_saved_settings');
// Merges `payload` into the document; the changed members come back as "settings-changed".
export const updateSettings = (payload) => invoke('update_settings', { payload });
export const getAssetsLocation = () => invoke('get_assets_location');
// Moves the assets folder; progress arrives as "assets-migrate-progress" {copied, total}.
export const setAssetsLocation = (newDir) => invoke('set_assets_location', { newDir });
export const pauseShortcuts = () => invoke('pause_shortcuts');
export const resumeShortcuts = () => invoke('resume_shortcuts');
export const customModelsChanged = () => invoke('custom_models_changed');
