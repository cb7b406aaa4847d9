// How the cursor wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/cursor.js, generated from src/kernel/commands.json).

const p = (call, payload) => call({ payload });

// Listing and state.
export const getCursorSchemes = (call) =>
  ({ full, schemeId } = {}) => {
    const args = {};
    if (full !== undefined) args.full = full;
    if (schemeId !== undefined) args.schemeId = schemeId;
    return call(args);
  };

// {size, temporary?} -> {success, size, applied}
export const setCursorBaseSize = (call) =>
  (size, temporary) => p(call, temporary === undefined ? { size } : { size, temporary });

export const saveCurrentScheme = (call) =>
  (name, effects) => p(call, { ...(name ? { name } : {}), ...(effects ? { effects } : {}) });

export const exportCursorScheme = (call) =>
  (id, { name, password } = {}) =>
    p(call, { id, ...(name ? { name } : {}), ...(password ? { password } : {}) });

export const updateSchemeIcon = (call) =>
  (schemeId, type, { buffer, pngDataUrl, hotspot } = {}) =>
    p(call, { schemeId, type, ...(buffer ? { buffer } : {}), ...(pngDataUrl ? { pngDataUrl } : {}), ...(hotspot ? { hotspot } : {}) });

export const saveProjectFile = (call) =>
  (schemeId, { manifest, frames, layerImages, mask }) => p(call, { schemeId, manifest, frames, layerImages, mask });

export const readSchemeFile = (call) =>
  (schemeId, fileName) => p(call, [schemeId, fileName]);

export const extractVideoFrames = (call) =>
  (path, fps) => p(call, fps ? [path, fps] : [path]);

export const writeBinaryFile = (call) =>
  (path, dataUrl) => p(call, [path, dataUrl]);

export const saveCustomCursorBase64 = (call) =>
  (dataUrl, fileName) => p(call, fileName ? { dataUrl, fileName } : { dataUrl });
