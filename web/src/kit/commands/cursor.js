// Cursor schemes, the cursor editor's files and the system cursor.
import { invoke } from '../bridge.js';

const p = (cmd, payload) => invoke(cmd, { payload });

// Listing and state.
export const getCursorSchemes = ({ full, schemeId } = {}) => {
  const args = {};
  if (full !== undefined) args.full = full;
  if (schemeId !== undefined) args.schemeId = schemeId;
  return invoke('get_cursor_schemes', args);
};
export const getActiveSchemeId = () => invoke('get_active_scheme_id');
export const getCursorBaseSize = () => invoke('get_cursor_base_size');
export const getSystemCursorPath = () => invoke('get_system_cursor_path');
export const isCursorVisible = () => invoke('is_cursor_visible');
export const getActiveCursorAssets = () => invoke('get_active_cursor_assets');
export const getActiveCursorAsset = () => invoke('get_active_cursor_asset');
export const schemeUpdated = () => invoke('scheme_updated');

// Applying.
export const applySavedScheme = (id) => p('apply_saved_scheme', id);
export const restoreSystemCursor = () => invoke('restore_system_cursor');
// {size, temporary?} -> {success, size, applied}
export const setCursorBaseSize = (size, temporary) => p('set_cursor_base_size', temporary === undefined ? { size } : { size, temporary });
// {buffer: .cur/.ani bytes (base64 or array), type} -> {success, path} | {success false, error}
export const applySystemCursor = (buffer, type) => p('apply_system_cursor', { buffer, type });

// Managing schemes.
export const renameCursorScheme = (id, name) => p('rename_cursor_scheme', { id, name });
export const updateSchemeMeta = (meta) => p('update_scheme_meta', meta);
export const deleteCursorScheme = (id) => p('delete_cursor_scheme', id);
export const recolorScheme = (schemeId, cursors) => p('recolor_scheme', { schemeId, cursors });
export const replaceSchemeCursor = (targetSchemeId, sourceSchemeId, cursorType) => p('replace_scheme_cursor', { targetSchemeId, sourceSchemeId, cursorType });
export const saveCurrentScheme = (name, effects) => p('save_current_scheme', { ...(name ? { name } : {}), ...(effects ? { effects } : {}) });
export const updateSchemeEffects = (id, effects) => p('update_scheme_effects', { id, effects });
export const saveCursorSetScheme = (name, states, meta) => p('save_cursor_set_scheme', { name, states, meta });

// Packages.
export const importCursorScheme = () => invoke('import_cursor_scheme');
export const importCursorSchemeWithPassword = (zipPath, password) => p('import_cursor_scheme_with_password', { zipPath, password });
export const exportCursorScheme = (id, { name, password } = {}) =>
  p('export_cursor_scheme', { id, ...(name ? { name } : {}), ...(password ? { password } : {}) });

// The editor.
export const saveSchemeFromEditor = (request) => p('save_scheme_from_editor', request);
export const updateSchemeIcon = (schemeId, type, { buffer, pngDataUrl, hotspot } = {}) =>
  p('update_scheme_icon', { schemeId, type, ...(buffer ? { buffer } : {}), ...(pngDataUrl ? { pngDataUrl } : {}), ...(hotspot ? { hotspot } : {}) });
export const saveProjectFile = (schemeId, { manifest, frames, layerImages, mask }) => p('save_project_file', { schemeId, manifest, frames, layerImages, mask });
export const loadProjectFile = (schemeId) => p('load_project_file', schemeId);
export const getCursorFrames = (path) => p('get_cursor_frames', path);
export const readSchemeFile = (schemeId, fileName) => p('read_scheme_file', [schemeId, fileName]);
export const pickVideoFile = () => invoke('pick_video_file');
export const extractVideoFrames = (path, fps) => p('extract_video_frames', fps ? [path, fps] : [path]);
export const pickAnimationSavePath = () => invoke('pick_animation_save_path');
export const writeBinaryFile = (path, dataUrl) => p('write_binary_file', [path, dataUrl]);
export const saveImage = (dataUrl) => p('save_image', dataUrl);
export const saveVideo = (buffer) => p('save_video', { buffer });
export const saveCustomCursor = (filePath) => p('save_custom_cursor', { filePath });
export const saveCustomCursorBase64 = (dataUrl, fileName) => p('save_custom_cursor_base64', fileName ? { dataUrl, fileName } : { dataUrl });
export const saveEffectAsset = (dataUrl) => p('save_effect_asset', dataUrl);
export const readAssetFile = (name) => invoke('read_asset_file', { name });
