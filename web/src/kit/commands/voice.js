// Speech: the local engines and their downloads, voices, cloud voices, recognition models.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/voice.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/voice.js';
export const ttsGenerate = (args) => invoke('tts_generate', args);

// {ready, kokoro_ready, ..., part_bytes, voice_engine: "kokoro" | "system" | "none"}.
export const ttsStatus = () => invoke('tts_status');
// A Kokoro model folder picked by the person, linked into the speech folder; the new status.
export const ttsUseKokoroFolder = (path) => invoke('tts_use_kokoro_folder', { path });
// Progress arrives as "tts-download-progress" {received, total, phase}.
export const ttsDownload = (url) => invoke('tts_download', { url });
// A bundle no digest is known for, fetched for the person to judge: {bundle, host, bytes, sha256}.
export const ttsDownloadUnverified = (url) => invoke('tts_download_unverified', { url });
export const ttsCancelDownload = () => invoke('tts_cancel_download');
export const ttsHqPresets = () => invoke('tts_hq_presets');
export const ttsListVoices = () => invoke('tts_list_voices');
export const ttsCloneVoice = (refPath, lang, name) => invoke('tts_clone_voice', { refPath, lang, name });
export const ttsAddHqVoice = (name, instruct) => invoke('tts_add_hq_voice', { name, instruct });
export const ttsRenameVoice = (id, name) => invoke('tts_rename_voice', { id, name });
export const ttsDeleteVoice = (id) => invoke('tts_delete_voice', { id });
export const elevenlabsListVoices = (apiKey) => invoke('elevenlabs_list_voices', { apiKey });
export const geminiListVoices = (apiKey) => invoke('gemini_list_voices', { apiKey });
// {model_ready, whisper_ready, ..., basic_ready, engine: "whisper" | "basic" | "none"}.
export const asrStatus = shaped.asrStatus((args) => invoke('asr_status', args));
// A whisper model file the person has, checked and kept in the model store: {path, bytes}.
export const asrUseModelFile = shaped.asrUseModelFile((args) => invoke('asr_use_model_file', args));
// Progress arrives as "asr-download-progress" {received, total}.
export const asrDownloadModel = shaped.asrDownloadModel((args) => invoke('asr_download_model', args));
// A model no digest is known for, fetched for the person to judge: {file, host, bytes, sha256}.
export const asrDownloadModelUnverified = shaped.asrDownloadModelUnverified((args) => invoke('asr_download_model_unverified', args));
export const asrCancelDownload = () => invoke('asr_cancel_download');
