// The program itself: logging, updates, links, windows of the shell, one-shot runs.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/app.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/app.js';

export const frontendLog = (payload) => invoke('frontend_log', { payload });
export const uiLog = (msg) => invoke('ui_log', { msg });
export const checkAppUpdate = () => invoke('check_app_update');
export const openExternal = (url) => invoke('open_external', { payload: url });
export const telemetryInternal = () => invoke('telemetry_internal');
// `result`: how the headless export ended, {film} or {error} (the runner page only).
export const exitApp = shaped.exitApp((args) => invoke('exit_app', args));
export const getHeadlessJob = () => invoke('get_headless_job');
export const getSceneEvalJob = () => invoke('get_scene_eval_job');
export const resizeWindow = shaped.resizeWindow((args) => invoke('resize_window', args));
export const openSettingsWindow = () => invoke('open_settings_window');
export const setAppLoading = (payload) => invoke('set_app_loading', { payload });
export const isRemoteSession = () => invoke('is_remote_session_cmd');
// The test-only page evaluation (VELKARO_TEST_AUTOMATION=1).
export const testEvalPage = (window, script) => invoke('test_eval_page', { window, script });
export const mcpReply = (reply) => invoke('mcp_reply', reply);
// Features this build answers without doing them (the home window says so).
export const setSystemCursorToDot = () => invoke('set_system_cursor_to_dot');
export const packVoskModel = (payload) => invoke('pack_vosk_model', { payload });
export const getSteamAuthTicket = () => invoke('get_steam_auth_ticket');
export const toggleSubtitleRecording = () => invoke('toggle_subtitle_recording_command');
export const openRegionSelector = () => invoke('open_region_selector');
export const backendLog = (payload) => invoke('log', { payload });
// Notices for the person no page asked for (settings reset at start, a recording without
// crash protection): each handed out once.
export const takeNotices = () => invoke('take_notices');
