// Generated from src/mcp/tools.json by web/scripts/mcp-tools.mjs: the names of the MCP
// tools and of the requests the program sends the pages (`import * as tool from
// '.../kit/mcp-tools.js'`; the bundle refuses a name that is not here).
export const get_recent_recordings = 'get_recent_recordings';
export const create_video = 'create_video';
export const attach_context = 'attach_context';
export const mark_milestone = 'mark_milestone';
export const get_task_status = 'get_task_status';
export const get_video_status = 'get_video_status';
export const auto_fix = 'auto_fix';
export const check_film = 'check_film';
export const get_timeline = 'get_timeline';
export const apply_ops = 'apply_ops';
export const get_preview_frame = 'get_preview_frame';
export const get_frame = 'get_frame';
export const get_transcript = 'get_transcript';
export const dub_subtitles = 'dub_subtitles';
export const draft_narration = 'draft_narration';
export const refit_narration = 'refit_narration';
export const voice_narration = 'voice_narration';
export const auto_chapters = 'auto_chapters';
export const cut_silence = 'cut_silence';
export const privacy_scan = 'privacy_scan';
export const match_loudness = 'match_loudness';
export const get_persona = 'get_persona';
export const review_cut = 'review_cut';
export const save_project = 'save_project';
export const add_motion_card = 'add_motion_card';
export const undo = 'undo';
export const redo = 'redo';
export const get_project_info = 'get_project_info';
const export_ = 'export';
export const get_output_frame = 'get_output_frame';
export const list_ui_targets = 'list_ui_targets';
export const ui_hover = 'ui_hover';
export const ui_click = 'ui_click';
export const ui_type = 'ui_type';
export const ui_key = 'ui_key';
export const shoot_script_run = 'shoot_script_run';
export const ui_wait = 'ui_wait';
export const record_start = 'record_start';
export const record_stop = 'record_stop';
export const stage_begin = 'stage_begin';
export const stage_end = 'stage_end';
export const stage_restore = 'stage_restore';
export const expect_project = 'expect_project';
export const prepare_preview = 'prepare_preview';
export const scroll_to_target = 'scroll_to_target';
export const find_text = 'find_text';
export const focused_control = 'focused_control';
export const commit_typing = 'commit_typing';
export { export_ as export };

// What the editor page answers: the tools forwarded to it, the tools the program answers
// after asking it, and its own requests (the project token check, the preview).
export const EDITOR_ANSWERS = Object.freeze([create_video, get_video_status, auto_fix, check_film, get_timeline, apply_ops, get_transcript, dub_subtitles, draft_narration, refit_narration, voice_narration, auto_chapters, cut_silence, privacy_scan, match_loudness, get_persona, review_cut, save_project, add_motion_card, undo, redo, get_project_info, export_, expect_project, prepare_preview]);
// The requests a window's page answers, addressed by their "window" argument.
export const WINDOW_REQUESTS = Object.freeze([list_ui_targets, scroll_to_target, find_text, focused_control, commit_typing]);
