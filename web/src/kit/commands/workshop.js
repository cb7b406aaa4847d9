// The workshop: local item manifests, the animated-effect package, caption-style packs,
// and the store (which answers "not available" in this build).
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/workshop.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/workshop.js';
export const getCustomStyles = () => invoke('get_custom_styles');

export const workshopIsAvailable = () => invoke('workshop_is_available');
export const workshopGetCurrentUser = () => invoke('workshop_get_current_user');
export const workshopGetSubscribedItems = () => invoke('workshop_get_subscribed_items');
export const workshopGetSubscribedWorkshopItems = () => invoke('workshop_get_subscribed_workshop_items');
export const workshopGetUserItems = () => invoke('workshop_get_user_items');
export const workshopBrowse = (query, category, sort, page) => invoke('workshop_browse', { query, category, sort, page });
export const workshopSubscribe = (publishedFileId) => invoke('workshop_subscribe', { publishedFileId });
export const workshopUnsubscribe = (publishedFileId) => invoke('workshop_unsubscribe', { publishedFileId });
export const workshopDeleteItem = (publishedFileId) => invoke('workshop_delete_item', { publishedFileId });
export const workshopApplyItem = (publishedFileId, layers) => invoke('workshop_apply_item', { publishedFileId, layers });
export const workshopCreateItem = ({ title, description, tags, previewPath, contentFolder }) => invoke('workshop_create_item', { title, description, tags, previewPath, contentFolder });
export const workshopUpdateItem = shaped.workshopUpdateItem((args) => invoke('workshop_update_item', args));

export const workshopCreateManifestFromScheme = shaped.workshopCreateManifestFromScheme((args) => invoke('workshop_create_manifest_from_scheme', args));
export const workshopValidateManifest = (jsonStr) => invoke('workshop_validate_manifest', { jsonStr });
export const workshopPackAnimationEffect = (title, description, settings) => invoke('workshop_pack_animation_effect', { title, description, settings });

export const importStylePack = (path) => invoke('import_style_pack', { path });
export const importStylePackBytes = (fileName, bytes) => invoke('import_style_pack_bytes', { fileName, bytes });
export const exportStylePack = (styleId, templatesJson) => invoke('export_style_pack', { styleId, templatesJson });
export const deleteCustomStyle = (styleId) => invoke('delete_custom_style', { styleId });
