// The library's items: recordings made here, recent projects and films, videos of a
// folder; one list, newest first, each path once (no DOM: tested in node).

const VIDEO = /\.(mp4|mov|mkv|webm|avi|m4v)$/i;

export function kindOf(path, kind) {
  if (kind === 'project' || kind === 'stitch' || kind === 'film') return kind;
  if (/\.velkaro$/i.test(path)) return 'project';
  return 'video';
}

// sources: {recordings: [{path, at, mouseLog}], projects: [{path, name, kind, mtime, title, source}], folder: [path | {path}]}
// One order for every card, newest first: a recording by when it was recorded, a project,
// film or stitch by when its file last changed, a folder's video by its file's time. A
// recording's projects and films (those whose `source` is the recording) say whose they
// are (`of`); the recording carries its newest project as `project` (what Open opens) and
// its films as `films`.
export function libraryItems({ recordings = [], projects = [], folder = [] } = {}) {
  const byPath = new Map();
  const put = (item) => {
    if (!item.path || byPath.has(item.path)) return;
    byPath.set(item.path, item);
  };
  for (const r of recordings) put({ path: r.path, kind: 'video', time: Date.parse(r.at) || 0, mouseLog: r.mouseLog || '', recorded: true });
  for (const p of projects) {
    put({
      path: p.path,
      kind: kindOf(p.path, p.kind),
      time: Number(p.mtime) > 1e12 ? Number(p.mtime) : Number(p.mtime) * 1000 || 0,
      title: p.title || p.name || '',
      source: typeof p.source === 'string' ? p.source : '',
    });
  }
  for (const f of folder) {
    const path = typeof f === 'string' ? f : f && f.path;
    if (path && VIDEO.test(path)) put({ path, kind: 'video', time: Number(f.mtime) * 1000 || 0 });
  }
  const items = [...byPath.values()];
  // A project's or film's file time is told in whole seconds; one saved within the second
  // its recording ended is still newer than the recording it is made of.
  const recorded = new Map(items.filter((i) => i.recorded).map((i) => [i.path, i.time]));
  for (const item of items) {
    const of = item.source ? recorded.get(item.source) : undefined;
    if (of !== undefined && item.time <= of && of - item.time < 1000) item.time = of + 1;
  }
  const heads = new Map(items.filter((i) => i.kind === 'video').map((i) => [i.path, { project: '', films: [] }]));
  const newest = items.sort((a, b) => b.time - a.time);
  const out = newest.map((item) => {
    const head = (item.kind === 'project' || item.kind === 'film') && item.source ? heads.get(item.source) : null;
    if (!head) return item;
    if (item.kind === 'project' && !head.project) head.project = item.path;
    if (item.kind === 'film') head.films.push(item.path);
    return { ...item, of: item.source };
  });
  return out.map((item) => {
    const head = item.kind === 'video' ? heads.get(item.path) : null;
    return head && (head.project || head.films.length) ? { ...item, project: head.project, films: head.films } : item;
  });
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
