// Recordings, exports and projects on disk.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/library.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';
import * as shaped from './shaped/library.js';
export const revealInExplorer = (path) => invoke('reveal_in_explorer', { path });
export const openFileLocation = (path) => invoke('open_file_location', { path });
export const loadVelkaroProject = (path) => invoke('load_velkaro_project', { path });
export const pathsExist = (paths) => invoke('paths_exist', { paths });
export const probeMediaDuration = (path) => invoke('probe_media_duration', { path });

export const recentProjects = shaped.recentProjects((args) => invoke('recent_projects', args));
export const readVideoFrameDataUrl = (path, at, maxW) => invoke('read_video_frame_data_url', { path, at, maxW });
export const openProjectFile = (path) => invoke('open_project_file', { path });
export const deleteFile = (path) => invoke('delete_file', { path });
// {options: {input_path, output_path, format, fps, resolution}} -> the written path.
export const exportRecording = (options) => invoke('export_recording', { options });
export const scanFolderVideos = (dir) => invoke('scan_folder_videos', { dir });
export const probeMediaClips = shaped.probeMediaClips((args) => invoke('probe_media_clips', args));
export const extractThumbs = shaped.extractThumbs((args) => invoke('extract_thumbs', args));
export const sceneDetect = (videoPath) => invoke('scene_detect', { videoPath });
// A recording with the files the program wrote beside it (input log, side files, pen log).
export const deleteRecording = (path) => invoke('delete_recording', { path });
export const renameRecording = (path, name) => invoke('rename_recording', { path, name });
export const fileSizes = (paths) => invoke('file_sizes', { paths });
