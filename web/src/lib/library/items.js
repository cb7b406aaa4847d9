// The library's items: recordings made here, recent projects and films, videos of a
// folder; one list, newest first, each path once (no DOM: tested in node).

const VIDEO = /\.(mp4|mov|mkv|webm|avi|m4v)$/i;

export function kindOf(path, kind) {
  if (kind === 'project' || kind === 'stitch') return kind;
  if (/\.velkaro$/i.test(path)) return 'project';
  return 'video';
}

// sources: {recordings: [{path, at, mouseLog}], projects: [{path, name, kind, mtime, title}], folder: [path | {path}]}
export function libraryItems({ recordings = [], projects = [], folder = [] } = {}) {
  const byPath = new Map();
  const put = (item) => {
    if (!item.path || byPath.has(item.path)) return;
    byPath.set(item.path, item);
  };
  for (const r of recordings) put({ path: r.path, kind: 'video', time: Date.parse(r.at) || 0, mouseLog: r.mouseLog || '', recorded: true });
  for (const p of projects) put({ path: p.path, kind: kindOf(p.path, p.kind), time: Number(p.mtime) > 1e12 ? Number(p.mtime) : Number(p.mtime) * 1000 || 0, title: p.title || p.name || '' });
  for (const f of folder) {
    const path = typeof f === 'string' ? f : f && f.path;
    if (path && VIDEO.test(path)) put({ path, kind: 'video', time: Number(f.mtime) * 1000 || 0 });
  }
  return [...byPath.values()].sort((a, b) => b.time - a.time);
}

// "/a/b/clip.mp4" + "gif" -> "/a/b/clip_export.gif"
export function exportPath(path, format) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const dir = path.slice(0, cut + 1);
  const name = path.slice(cut + 1).replace(/\.[^.]*$/, '');
  return `${dir}${name}_export.${format}`;
}

// The parent folder of a path.
export function folderOf(path) {
  const cut = Math.max(String(path).lastIndexOf('/'), String(path).lastIndexOf('\\'));
  return cut > 0 ? String(path).slice(0, cut) : '';
}
