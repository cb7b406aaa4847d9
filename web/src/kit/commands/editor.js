// The editor's commands: opening a recording or project, the recording's side data,
// previews and proxies, stitching, the export, project files and the agents' exchange.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/editor.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/editor.js';
export const mcpReply = (reply) => invoke('mcp_reply', reply);
export const getWebcamInitialPos = (videoPath) => invoke('get_webcam_initial_pos', { videoPath });
export const getWebcamStartOffset = (videoPath) => invoke('get_webcam_start_offset', { videoPath });
export const asrTranscribe = (videoPath) => invoke('asr_transcribe', { videoPath });
export const readSubtitleFile = (path) => invoke('read_subtitle_file', { path });
export const saveDataUrlFile = (path, dataUrl) => invoke('save_data_url_file', { path, dataUrl });

// Opening the editor and the export it runs.
export const stopAndExportZoom = shaped.stopAndExportZoom((args) => invoke('stop_and_export_zoom', args));
export const openHighlightStudio = shaped.openHighlightStudio((args) => invoke('open_highlight_studio', args));
export const reprocessZoom = (args) => invoke('reprocess_zoom', args);
export const isHighlightEditorOpen = () => invoke('is_highlight_editor_open');
export const openEditorStitch = (paths) => invoke('open_editor_stitch', { paths });

// The pending recording: the one the export renders.
export const setPendingExport = (videoPath) => invoke('set_pending_export', { videoPath });
export const getPendingExport = () => invoke('get_pending_export');
export const getPendingZoom = () => invoke('get_pending_zoom');

// The export.
export const zoomExportSelected = (args) => invoke('zoom_export_selected', args);
export const cancelZoomExport = () => invoke('cancel_zoom_export');
export const exportGpuAvailable = () => invoke('export_gpu_available');
export const replaceFile = (from, to) => invoke('replace_file', { from, to });
export const revealInExplorer = (path) => invoke('reveal_in_explorer', { path });
export const openFileLocation = (path) => invoke('open_file_location', { path });

// Project files.
export const loadVelkaroProject = (path) => invoke('load_velkaro_project', { path });
export const saveVelkaroProject = (path, data) => invoke('save_velkaro_project', { path, data });
export const saveVelkaroProjectAuto = (path, data) => invoke('save_velkaro_project_auto', { path, data });
// The editor's recovery file of unsaved work (beside `project`, the file the person keeps).
export const saveProjectRecovery = (path, data, project) => invoke('save_project_recovery', { path, data, project });
export const discardProjectRecovery = (path) => invoke('discard_project_recovery', { path });
export const setEditorProject = (path) => invoke('set_editor_project', { path });
export const noteRecentProject = (path) => invoke('note_recent_project', { path });
export const pathsExist = (paths) => invoke('paths_exist', { paths });
export const fileExists = (path) => invoke('file_exists', { path });
export const probeMediaDuration = (path) => invoke('probe_media_duration', { path });
export const loadEffectPreset = (filename) => invoke('load_effect_preset', { payload: { filename } });

// Playable media and proxies.
export const preparePreview = (videoPath) => invoke('prepare_preview', { videoPath });
export const videoCodecName = (videoPath) => invoke('video_codec_name', { videoPath });
export const proxyStatus = (videoPath) => invoke('proxy_status', { videoPath });
export const proxyBuild = (videoPath) => invoke('proxy_build', { videoPath });
export const proxyClear = (videoPath) => invoke('proxy_clear', { videoPath });
export const speedProxyPath = (videoPath) => invoke('speed_proxy_path', { videoPath });
export const previewTracks = (video, picture) => invoke('preview_tracks', { video, picture });

// The recording's side data.
export const getCursorLog = shaped.getCursorLog((args) => invoke('get_cursor_log', args));
export const getKeyEvents = (videoPath) => invoke('get_key_events', { videoPath });
export const getAudioPeaks = shaped.getAudioPeaks((args) => invoke('get_audio_peaks', args));
export const getAudioSidecars = (videoPath) => invoke('get_audio_sidecars', { videoPath });
export const getTelemetryOffset = (videoPath) => invoke('get_telemetry_offset', { videoPath });
export const getLiveMarks = (videoPath) => invoke('get_live_marks', { videoPath });
export const getLogMarkers = (videoPath) => invoke('get_log_markers', { videoPath });
export const getInteractionTimes = (videoPath) => invoke('get_interaction_times', { videoPath });
export const getAwaySpans = (videoPath) => invoke('get_away_spans', { videoPath });
export const sniffTelemetry = (videoPath) => invoke('sniff_telemetry', { videoPath });
export const getAgentMilestones = shaped.getAgentMilestones((args) => invoke('get_agent_milestones', args));
export const detectSilence = (videoPath, noiseDb, minSilenceS) => invoke('detect_silence', { videoPath, noiseDb, minSilenceS });
export const calculateBehaviorMetrics = (logPath) => invoke('calculate_behavior_metrics', { logPath });
export const calculateBehaviorMetricsByVideo = (videoPath) => invoke('calculate_behavior_metrics_by_video', { videoPath });

// The camera.
export const previewAutoZoom = (args) => invoke('preview_auto_zoom', args);
export const agentFocusAt = (videoPath, t) => invoke('agent_focus_at', { videoPath, t });
export const spotlightTrack = (payload) => invoke('spotlight_track', { payload });

// Stitching clips into one film.
export const stitchMediaClips = shaped.stitchMediaClips((args) => invoke('stitch_media_clips', args));
export const stitchAppend = (manifestPath, newPaths) => invoke('stitch_append', { manifestPath, newPaths });
export const stitchCancel = () => invoke('stitch_cancel');

// The agents' exchange.
export const mcpBusyReport = (busy) => invoke('mcp_busy_report', { busy });
export const editorJobDone = () => invoke('editor_job_done');
// While set, the window's close request goes to the page ("close-requested") first.
export const setEditorCloseGuard = (guard) => invoke('set_editor_close_guard', { guard });
