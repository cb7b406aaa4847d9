// The library's items: recordings made here, recent projects and films, videos of a
// folder; one list, newest first, each path once (no DOM: tested in node).

const VIDEO = /\.(mp4|mov|mkv|webm|avi|m4v)$/i;

export function kindOf(path, kind) {
  if (kind === 'project' || kind === 'stitch' || kind === 'film') return kind;
  if (/\.velkaro$/i.test(path)) return 'project';
  return 'video';
}

// sources: {recordings: [{path, at, mouseLog}], projects: [{path, name, kind, mtime, title, source}], folder: [path | {path}]}
// A recording's projects and films (those whose `source` is the recording) follow it, the
// group placed by its newest member; the recording carries its newest project as
// `project` (what Open opens) and its films as `films`.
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
  const newest = [...byPath.values()].sort((a, b) => b.time - a.time);
  const groups = new Map();
  for (const item of newest) if (item.kind === 'video') groups.set(item.path, { head: item, members: [] });
  const top = [];
  for (const item of newest) {
    const group = (item.kind === 'project' || item.kind === 'film') && item.source ? groups.get(item.source) : null;
    if (group) {
      group.members.push({ ...item, of: group.head.path });
      continue;
    }
    top.push(item);
  }
  const out = [];
  const placed = top
    .map((item) => {
      const group = item.kind === 'video' ? groups.get(item.path) : null;
      if (!group || !group.members.length) return { time: item.time, list: [item] };
      const members = [...group.members.filter((m) => m.kind === 'project'), ...group.members.filter((m) => m.kind === 'film')];
      const project = members.find((m) => m.kind === 'project');
      const head = { ...item, project: project ? project.path : '', films: members.filter((m) => m.kind === 'film').map((m) => m.path) };
      return { time: Math.max(item.time, ...members.map((m) => m.time)), list: [head, ...members] };
    })
    .sort((a, b) => b.time - a.time);
  for (const g of placed) out.push(...g.list);
  return out;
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
