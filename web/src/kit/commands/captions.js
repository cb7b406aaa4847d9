// Captions: speech recognition, subtitle files, the caption band, styles and the
// banned-term check.
import { invoke } from '../bridge.js';

// Progress arrives as "asr-progress" (percent) and "asr-telemetry" {lang, uiSimplified, simpLeft}.
export const asrTranscribe = ({ videoPath, language, rangeStart, rangeEnd, ranges, model }) => {
  const args = { videoPath };
  if (language) args.language = language;
  if (rangeStart != null) args.rangeStart = rangeStart;
  if (rangeEnd != null) args.rangeEnd = rangeEnd;
  if (ranges) args.ranges = ranges;
  if (model) args.model = model;
  return invoke('asr_transcribe', args);
};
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
