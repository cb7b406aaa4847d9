// The broadcast feed for a broadcasting program's browser source (pointer, clicks, keys
// on 127.0.0.1:9876). Each answers {enabled, running, port, url, passwordGuard, clients, error?}.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/overlay-feed.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';

export const getOverlayFeed = () => invoke('get_overlay_feed');
export const setOverlayFeed = (enabled) => invoke('set_overlay_feed', { enabled });
export const renewOverlayFeedToken = () => invoke('renew_overlay_feed_token');
