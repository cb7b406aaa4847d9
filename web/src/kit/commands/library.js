// Recordings, exports and projects on disk.
import { invoke } from '../bridge.js';

export const recentProjects = (dir, limit) => invoke('recent_projects', limit ? { dir, limit } : { dir });
export const readVideoFrameDataUrl = (path, at, maxW) => invoke('read_video_frame_data_url', { path, at, maxW });
export const probeMediaDuration = (path) => invoke('probe_media_duration', { path });
export const pathsExist = (paths) => invoke('paths_exist', { paths });
export const openProjectFile = (path) => invoke('open_project_file', { path });
export const loadVelkaroProject = (path) => invoke('load_velkaro_project', { path });
export const deleteFile = (path) => invoke('delete_file', { path });
export const openFileLocation = (path) => invoke('open_file_location', { path });
export const revealInExplorer = (path) => invoke('reveal_in_explorer', { path });
// {options: {input_path, output_path, format, fps, resolution}} -> the written path.
export const exportRecording = (options) => invoke('export_recording', { options });
export const scanFolderVideos = (dir) => invoke('scan_folder_videos', { dir });
export const probeMediaClips = (paths, asIs) => invoke('probe_media_clips', asIs === undefined ? { paths } : { paths, asIs });
export const extractThumbs = (videoPath, times, asDataUrl = true) => invoke('extract_thumbs', { videoPath, times, asDataUrl });
export const sceneDetect = (videoPath) => invoke('scene_detect', { videoPath });
// A recording with the files the program wrote beside it (input log, side files, pen log).
export const deleteRecording = (path) => invoke('delete_recording', { path });
export const renameRecording = (path, name) => invoke('rename_recording', { path, name });
export const fileSizes = (paths) => invoke('file_sizes', { paths });
