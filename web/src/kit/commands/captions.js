// Captions: speech recognition, subtitle files, the caption band, styles and the
// banned-term check.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/captions.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/captions.js';

// Progress arrives as "asr-progress" (percent) and "asr-telemetry" {lang, uiSimplified, simpLeft}.
export const asrTranscribe = shaped.asrTranscribe((args) => invoke('asr_transcribe', args));
// Stops the transcriptions running now (their recogniser is killed; each answers "cancelled").
export const asrCancelTranscribe = () => invoke('asr_cancel_transcribe');
export const readSubtitleFile = (path) => invoke('read_subtitle_file', { path });
export const saveSubtitleFile = (path, data) => invoke('save_subtitle_file', { path, data });
// payload {videoPath, samples [{t, x, y, w, h}], yMin, yMax, band}
export const captionBand = (payload) => invoke('caption_band', { payload });
export const getCustomStyles = () => invoke('get_custom_styles');
// The banned phrase found in the text, or null.
export const contentFilterCheck = (text) => invoke('content_filter_check', { payload: { text } });
// {text, engine?, voice?, sid?, speed?, emotion?, videoPath, cloud?} → {path, duration}
export const ttsGenerate = (args) => invoke('tts_generate', args);
