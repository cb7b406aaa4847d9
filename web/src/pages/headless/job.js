// The export a project asks for (no DOM: tested in node).

// The recording a project names, and the export options it keeps.
export function projectExport(project) {
  const video = project.videoPath || project.sourcePath || project.video || (Array.isArray(project.clips) && project.clips[0] && project.clips[0].source) || '';
  const options = project.exportOptions && typeof project.exportOptions === 'object' ? project.exportOptions : {};
  return { video, options };
}

// "/a/b/out.mp4" -> {saveDir: "/a/b", fileName: "out.mp4"}.
export function splitOutput(out) {
  const cut = Math.max(out.lastIndexOf('/'), out.lastIndexOf('\\'));
  return { saveDir: cut > 0 ? out.slice(0, cut) : cut === 0 ? out.slice(0, 1) : '.', fileName: cut >= 0 ? out.slice(cut + 1) : out };
}

// The export request of a headless job: the automatic camera with the cursor drawn at
// 30 frames a second, the project's own export options over it, written to `out`.
export function headlessRequest(options, out) {
  return {
    aspect: '16:9', smartZoom: true, compositeCursor: true, cursorEffects: true, smoothCursor: true, targetFps: 30,
    ...options,
    ...splitOutput(String(out)),
    reveal: false,
  };
}
