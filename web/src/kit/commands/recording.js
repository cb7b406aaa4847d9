// Screen recording: sources, devices, the recorder itself and its helpers.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/recording.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/recording.js';
export const cacheDxgiFrame = shaped.cacheDxgiFrame((args) => invoke('cache_dxgi_frame', args));
export const showDailyWindow = () => invoke('show_daily_window');
export const toggleDailyMode = () => invoke('toggle_daily_mode');

export const getWindowSources = () => invoke('get_window_sources');
export const listAudioDevices = () => invoke('list_audio_devices');
export const testAudioCapture = (device) => invoke('test_audio_capture', { device });
export const describeAudioDevices = () => invoke('describe_audio_devices');
export const selectFolder = (title) => invoke('select_folder', { title });
export const checkFfmpegAvailable = () => invoke('check_ffmpeg_available');
export const startFfmpegRecording = (options) => invoke('start_ffmpeg_recording', { options });
export const stopFfmpegRecording = () => invoke('stop_ffmpeg_recording');
export const toggleRecording = () => invoke('toggle_recording');
export const getRecordingBasePath = () => invoke('get_recording_base_path');
export const startCountdown = () => invoke('start_countdown');
export const setTrayRecordingState = (recording) => invoke('set_tray_recording_state', { recording });
export const setViewfinderRecording = (recording) => invoke('set_viewfinder_recording', { recording });
export const setViewfinderConfig = (payload) => invoke('set_viewfinder_config', { payload });
export const setDeadzoneConfig = (config) => invoke('set_deadzone_config', { config });
export const getDeadzoneState = () => invoke('get_deadzone_state');
export const setContentProtection = (payload) => invoke('set_content_protection', { payload });
// The calling page's own controls inside its window (a toolbar over the drawing), kept out of
// captures: {rects: [[x, y, width, height], ...] in the screen's logical pixels, dpiScale}.
export const setContentProtectionParts = (rects, dpiScale) => invoke('set_content_protection_parts', { payload: { rects, dpiScale } });
export const setDailyContentProtection = (payload) => invoke('set_daily_content_protection', { payload });
export const hideRecordHudNow = () => invoke('hide_record_hud_now');
export const recordHudShown = () => invoke('record_hud_shown');
export const showRecordHud = () => invoke('show_record_hud');
export const recordHudResize = (expanded) => invoke('record_hud_resize', { payload: { expanded } });
export const wowCombatlogStatus = () => invoke('wow_combatlog_status');
export const appendWebcamChunk = (chunkData, outputPath) => invoke('append_webcam_chunk', { chunkData, outputPath });
export const finalizeWebcamRecording = shaped.finalizeWebcamRecording((args) => invoke('finalize_webcam_recording', args));
export const saveWebcamRecording = shaped.saveWebcamRecording((args) => invoke('save_webcam_recording', args));
export const startGameTelemetry = (syncFolder) => invoke('start_game_telemetry', { syncFolder });
export const stopGameTelemetry = () => invoke('stop_game_telemetry');
// Region selection: the result arrives as "region-selected" / "region-select-cancelled".
export const enterRegionSelect = shaped.enterRegionSelect((args) => invoke('enter_region_select', args));
export const closeRegionSelect = () => invoke('close_region_select');
export const regionSelectDone = (region, autoStart) => invoke('region_select_done', { region, autoStart });
// Daily (presenter) mode.
export const getDailyModeStatus = () => invoke('get_daily_mode_status');
// Cursor effects stay out of the way while a selection surface is up.
export const setIgnoreMouseEffects = (payload) => invoke('set_ignore_mouse_effects', { payload });
