// Privacy and the film check: the scan for private data, the checks before and after export.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/privacy.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/privacy.js';
export const filmPrecheck = (payload) => invoke('film_precheck', { payload });
export const filmCheck = (payload) => invoke('film_check', { payload });

export const privacyScan = shaped.privacyScan((args) => invoke('privacy_scan', args));
