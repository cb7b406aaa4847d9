// Privacy and the film check: the scan for private data, the checks before and after export.
import { invoke } from '../bridge.js';

export const privacyScan = (videoPath, keepRanges) => invoke('privacy_scan', keepRanges ? { videoPath, keepRanges } : { videoPath });
export const filmPrecheck = (payload) => invoke('film_precheck', { payload });
export const filmCheck = (payload) => invoke('film_check', { payload });
