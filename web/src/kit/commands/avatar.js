// The webcam, the presenter clip recorded in the page, the digital human.
import { invoke } from '../bridge.js';

export const getWebcamInitialPos = () => invoke('get_webcam_initial_pos');
export const getWebcamStartOffset = () => invoke('get_webcam_start_offset');
export const startRecordingStream = () => invoke('start_recording_stream');
// `data`: a Uint8Array chunk.
export const writeRecordingChunk = (data) => invoke('write_recording_chunk', { data: Array.from(data) });
export const writeRecordingChunkB64 = (data) => invoke('write_recording_chunk_b64', { data });
export const finishRecordingStream = ({ isAudioOnly, audioFormat } = {}) => {
  const args = {};
  if (isAudioOnly != null) args.isAudioOnly = isAudioOnly;
  if (audioFormat) args.audioFormat = audioFormat;
  return invoke('finish_recording_stream', args);
};
// clips [[path, start, offset, dur]] → [path, total]
export const dhConcatAudio = (clips, outDir) => invoke('dh_concat_audio', { clips, outDir });
// Progress arrives as "dh-progress" (a stage word).
export const dhGenerate = ({ photoPath, audioPath, audioOffset, audioDur, apiKey, outDir, model, nameHint, provider, prompt }) => {
  const args = { photoPath, audioPath, audioOffset, audioDur, apiKey, outDir, model, nameHint, provider };
  if (prompt) args.prompt = prompt;
  return invoke('dh_generate', args);
};
export const dhProbeReplicate = (token, model) => invoke('dh_probe_replicate', { token, model });
