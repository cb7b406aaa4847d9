// The broadcast feed for a broadcasting program's browser source (pointer, clicks, keys
// on 127.0.0.1:9876). Each answers {enabled, running, port, url, passwordGuard, clients, error?}.
import { invoke } from '../bridge.js';

export const getOverlayFeed = () => invoke('get_overlay_feed');
export const setOverlayFeed = (enabled) => invoke('set_overlay_feed', { enabled });
export const renewOverlayFeedToken = () => invoke('renew_overlay_feed_token');
