// The editor's route: what the window was opened for, from its address
// ("#/zoom-export?video=…&offset=…", "?project=…", "?stitch=[…]", "?fxonly=1", "?offset=…").
// A project or a recording opened for work the program kept when it ended names that
// recovery file ("&recovery=…"), taken up at once after the page itself ended ("&restore=1").

export function parseEditorRoute(hash) {
  const h = String(hash || '');
  const q = h.indexOf('?');
  const params = new URLSearchParams(q >= 0 ? h.slice(q + 1) : '');
  const hidden = params.get('hidden') === '1';
  const offset = Number(params.get('offset')) || 0;
  if (params.get('fxonly') === '1') return { kind: 'fxonly', project: params.get('project') || null, hidden };
  if (params.has('stitch')) {
    let paths = [];
    try {
      const v = JSON.parse(params.get('stitch'));
      if (Array.isArray(v)) paths = v.filter((p) => typeof p === 'string' && p);
    } catch {
      paths = [];
    }
    return { kind: 'stitch', paths, hidden };
  }
  const recovery = params.get('recovery') ? { recovery: params.get('recovery'), restore: params.get('restore') === '1' } : {};
  if (params.get('project')) return { kind: 'project', project: params.get('project'), hidden, ...recovery };
  if (params.get('video')) return { kind: 'video', video: params.get('video'), offset, hidden, ...recovery };
  if (params.has('offset')) return { kind: 'pending', offset, sync: params.get('sync') === '1', hidden, ...recovery };
  return { kind: 'empty', hidden };
}
