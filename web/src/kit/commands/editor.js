// Opening the editor and the export it runs.
import { invoke } from '../bridge.js';

export const stopAndExportZoom = ({ videoPath, mouseLogPath = '', compositeCursor = true, offsetMs = 0 }) =>
  invoke('stop_and_export_zoom', { videoPath, mouseLogPath, compositeCursor, offsetMs });
export const openHighlightStudio = (videoPath) => invoke('open_highlight_studio', videoPath ? { videoPath } : {});
export const reprocessZoom = (args) => invoke('reprocess_zoom', args);
export const isHighlightEditorOpen = () => invoke('is_highlight_editor_open');
export const openEditorStitch = (paths) => invoke('open_editor_stitch', { paths });
export const setPendingExport = (videoPath) => invoke('set_pending_export', { videoPath });
export const getPendingExport = () => invoke('get_pending_export');
export const zoomExportSelected = (args) => invoke('zoom_export_selected', args);
export const cancelZoomExport = () => invoke('cancel_zoom_export');
export const asrTranscribe = (videoPath) => invoke('asr_transcribe', { videoPath });
