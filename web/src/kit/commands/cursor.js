// Cursor schemes, the cursor editor's files and the system cursor.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/cursor.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/cursor.js';
export const saveImage = (dataUrl) => invoke('save_image', { payload: dataUrl });

// Listing and state.
export const getCursorSchemes = shaped.getCursorSchemes((args) => invoke('get_cursor_schemes', args));
export const getActiveSchemeId = () => invoke('get_active_scheme_id');
export const getCursorBaseSize = () => invoke('get_cursor_base_size');
export const getSystemCursorPath = () => invoke('get_system_cursor_path');
export const isCursorVisible = () => invoke('is_cursor_visible');
export const getActiveCursorAssets = () => invoke('get_active_cursor_assets');
export const getActiveCursorAsset = () => invoke('get_active_cursor_asset');
export const schemeUpdated = () => invoke('scheme_updated');

// Applying.
export const applySavedScheme = (id) => invoke('apply_saved_scheme', { payload: id });
export const restoreSystemCursor = () => invoke('restore_system_cursor');
// {size, temporary?} -> {success, size, applied}
export const setCursorBaseSize = shaped.setCursorBaseSize((args) => invoke('set_cursor_base_size', args));
// {buffer: .cur/.ani bytes (base64 or array), type} -> {success, path} | {success false, error}
export const applySystemCursor = (buffer, type) => invoke('apply_system_cursor', { payload: { buffer, type } });

// Managing schemes.
export const renameCursorScheme = (id, name) => invoke('rename_cursor_scheme', { payload: { id, name } });
export const updateSchemeMeta = (meta) => invoke('update_scheme_meta', { payload: meta });
export const deleteCursorScheme = (id) => invoke('delete_cursor_scheme', { payload: id });
export const recolorScheme = (schemeId, cursors) => invoke('recolor_scheme', { payload: { schemeId, cursors } });
export const replaceSchemeCursor = (targetSchemeId, sourceSchemeId, cursorType) => invoke('replace_scheme_cursor', { payload: { targetSchemeId, sourceSchemeId, cursorType } });
export const saveCurrentScheme = shaped.saveCurrentScheme((args) => invoke('save_current_scheme', args));
export const updateSchemeEffects = (id, effects) => invoke('update_scheme_effects', { payload: { id, effects } });
export const saveCursorSetScheme = (name, states, meta) => invoke('save_cursor_set_scheme', { payload: { name, states, meta } });

// Packages.
export const importCursorScheme = () => invoke('import_cursor_scheme');
export const importCursorSchemeWithPassword = (zipPath, password) => invoke('import_cursor_scheme_with_password', { payload: { zipPath, password } });
export const exportCursorScheme = shaped.exportCursorScheme((args) => invoke('export_cursor_scheme', args));

// The editor.
export const saveSchemeFromEditor = (request) => invoke('save_scheme_from_editor', { payload: request });
export const updateSchemeIcon = shaped.updateSchemeIcon((args) => invoke('update_scheme_icon', args));
export const saveProjectFile = shaped.saveProjectFile((args) => invoke('save_project_file', args));
export const loadProjectFile = (schemeId) => invoke('load_project_file', { payload: schemeId });
export const getCursorFrames = (path) => invoke('get_cursor_frames', { payload: path });
export const readSchemeFile = shaped.readSchemeFile((args) => invoke('read_scheme_file', args));
export const pickVideoFile = () => invoke('pick_video_file');
export const extractVideoFrames = shaped.extractVideoFrames((args) => invoke('extract_video_frames', args));
export const pickAnimationSavePath = () => invoke('pick_animation_save_path');
export const writeBinaryFile = shaped.writeBinaryFile((args) => invoke('write_binary_file', args));
export const saveVideo = (buffer) => invoke('save_video', { payload: { buffer } });
export const saveCustomCursor = (filePath) => invoke('save_custom_cursor', { payload: { filePath } });
export const saveCustomCursorBase64 = shaped.saveCustomCursorBase64((args) => invoke('save_custom_cursor_base64', args));
export const saveEffectAsset = (dataUrl) => invoke('save_effect_asset', { payload: dataUrl });
export const readAssetFile = (name) => invoke('read_asset_file', { name });
