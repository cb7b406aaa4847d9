// Sound: peaks, silence, the voice-over takes, the music bed and the sound-effect atlas.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/sound.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/sound.js';
export const getAudioPeaks = shaped.getAudioPeaks((args) => invoke('get_audio_peaks', args));
export const getAudioSidecars = () => invoke('get_audio_sidecars');
export const detectSilence = (videoPath, noiseDb, minSilenceS) => invoke('detect_silence', { videoPath, noiseDb, minSilenceS });

export const probeAudioDurations = (paths) => invoke('probe_audio_durations', { paths });
export const originalBedVolume = (path) => invoke('original_bed_volume', { path });
export const voiceoverRecordStart = (videoPath) => invoke('voiceover_record_start', { videoPath });
export const voiceoverRecordStop = () => invoke('voiceover_record_stop');
export const voiceoverDelete = (path) => invoke('voiceover_delete', { path });
export const voiceoverNormalizeTake = (path) => invoke('voiceover_normalize_take', { path });
export const voiceoverDenoiseTake = shaped.voiceoverDenoiseTake((args) => invoke('voiceover_denoise_take', args));
export const presenterExtractAudio = (videoPath) => invoke('presenter_extract_audio', { videoPath });
// [{kind, variant, offset, len, syncOffset, gainDb}]
export const sfxAtlasMeta = () => invoke('sfx_atlas_meta');
// The atlas as WAV bytes (a Uint8Array).
export const sfxAtlasWav = () => invoke('sfx_atlas_wav');
