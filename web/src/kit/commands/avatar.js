// The webcam, the presenter clip recorded in the page, the digital human.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/avatar.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/avatar.js';

export const getWebcamInitialPos = () => invoke('get_webcam_initial_pos');
export const getWebcamStartOffset = () => invoke('get_webcam_start_offset');
export const startRecordingStream = () => invoke('start_recording_stream');
// `data`: a Uint8Array chunk.
export const writeRecordingChunk = shaped.writeRecordingChunk((args) => invoke('write_recording_chunk', args));
export const writeRecordingChunkB64 = (data) => invoke('write_recording_chunk_b64', { data });
export const finishRecordingStream = shaped.finishRecordingStream((args) => invoke('finish_recording_stream', args));
// clips [[path, start, offset, dur]] → [path, total]
export const dhConcatAudio = (clips, outDir) => invoke('dh_concat_audio', { clips, outDir });
// Progress arrives as "dh-progress" (a stage word).
export const dhGenerate = shaped.dhGenerate((args) => invoke('dh_generate', args));
export const dhProbeReplicate = (token, model) => invoke('dh_probe_replicate', { token, model });
