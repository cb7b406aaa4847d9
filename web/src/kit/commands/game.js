// Game recordings: finding the game's log, its base time, the WoW review.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/game.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';

export const findGameLogByVideoTime = (gameType, dir, videoPath) => invoke('find_game_log_by_video_time', { gameType, dir, videoPath });
export const detectDefaultGameLogPath = (gameType) => invoke('detect_default_game_log_path', { gameType });
export const locateGameLogFromDir = (gameType, dir) => invoke('locate_game_log_from_dir', { gameType, dir });
export const locateWowLatestLogFromDir = (wowDir) => invoke('locate_wow_latest_log_from_dir', { wowDir });
export const extractPlayerNameFromLog = (logPath, gameType) => invoke('extract_player_name_from_log', { logPath, gameType });
export const getLogBaseTime = (logPath) => invoke('get_log_base_time', { logPath });
export const getLogBaseTimeByVideo = (videoPath) => invoke('get_log_base_time_by_video', { videoPath });
export const readTextFileHead = (path, maxLines) => invoke('read_text_file_head', { path, maxLines });
export const wowLogReview = ({ logPath, baseSystemTimeMs, videoDurationMs, tzOffsetMinutes }) => invoke('wow_log_review', { logPath, baseSystemTimeMs, videoDurationMs, tzOffsetMinutes });
export const wowTeachMoments = (args) => invoke('wow_teach_moments', args);
export const coachDecisionReview = (args) => invoke('coach_decision_review', args);
