// Home · Library: recordings, exports and projects with thumbnails, duration and size;
// open, reveal, rename, delete (a recording with the files beside it), quick export,
// scenes; select several and stitch; "Edit a video".
import { useEffect, useState } from 'preact/hooks';
import { Library, Play, FolderOpen, Trash2, Download, Film, Scissors, Wand2, Sparkles, FolderSearch, RefreshCw, Pencil } from 'lucide-preact';
import { errorText, invoke } from '../../../../kit/bridge.js';
import { useEvent } from '../../../../kit/events.js';
import { registerStrings, t, formatClock, formatDateTime, formatBytes } from '../../../../kit/i18n.js';
import { settings } from '../../../../kit/settings.js';
import { Button, IconButton, Field, Select, Section, EmptyState, Dialog, Progress, confirm, toast, toastError } from '../../../../kit/ui.jsx';
import * as lib from '../../../../kit/commands/library.js';
import * as ed from '../../../../kit/commands/editor.js';
import { pickFolder, pickFile, EDITABLE } from '../../../../kit/commands/dialog.js';
import { baseName } from '../../../../kit/dom.js';
import { libraryItems, exportPath, folderOf } from '../../../../lib/library/items.js';
import { projectLength } from '../../../../lib/library/project-length.js';
import { home } from '../../store.js';
import strings from './strings.js';

registerStrings('library', strings);

// The editor is busy for an agent: say so (the back end already brought it to the front).
function editorError(e) {
  toastError(e);
}

// A recording with a project opens the project (its edits); a film plays in the system's
// player, as the export's own Open does (opening it in the editor would cut the film again).
async function openItem(item) {
  try {
    if (item.kind === 'project' || item.kind === 'stitch') await lib.openProjectFile(item.path);
    else if (item.kind === 'film') await invoke('plugin:shell|open', { path: item.path });
    else if (item.project) await lib.openProjectFile(item.project);
    else await ed.stopAndExportZoom({ videoPath: item.path, mouseLogPath: item.mouseLog || '', compositeCursor: true, offsetMs: 0 });
  } catch (e) {
    editorError(e);
  }
}

// A video's picture and length; a project's are its recording's picture and the length
// of the film it makes.
function Thumb({ item }) {
  const [src, setSrc] = useState('');
  const [duration, setDuration] = useState(null);
  useEffect(() => {
    if (item.missing) return;
    const video = item.kind === 'project' ? item.source : item.path;
    if (!video || !['video', 'film', 'stitch', 'project'].includes(item.kind)) return;
    lib.readVideoFrameDataUrl(video, 1, 320).then(setSrc, () => {});
    const length = lib.probeMediaDuration(video).then(Number, () => 0);
    if (item.kind !== 'project') length.then((d) => d > 0 && setDuration(d));
    else Promise.all([lib.loadVelkaroProject(item.path), length]).then(([text, d]) => setDuration(projectLength(text, d)), () => {});
  }, [item.path, item.source, item.missing]);
  return (
    <div class="thumb">
      {src ? <img src={src} alt="" /> : <Film size={28} aria-hidden="true" />}
      {duration ? <span class="thumb-duration">{formatClock(duration)}</span> : null}
    </div>
  );
}

function ExportDialog({ item, onClose }) {
  const [format, setFormat] = useState('mp4');
  const [resolution, setResolution] = useState('1080p');
  const [fps, setFps] = useState(30);
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      const out = await lib.exportRecording({ input_path: item.path, output_path: exportPath(item.path, format), format, fps, resolution });
      toast(t('lib.exported', { path: out }), { kind: 'ok' });
      onClose(true);
    } catch (e) {
      toastError(e);
      setBusy(false);
    }
  };
  const video = format === 'mp4' || format === 'gif';
  return (
    <Dialog
      title={t('lib.exportTitle', { name: baseName(item.path) })}
      onClose={() => !busy && onClose(false)}
      actions={[
        <Button key="c" disabled={busy} onClick={() => onClose(false)}>{t('kit.cancel')}</Button>,
        <Button key="e" kind="primary" icon={Download} disabled={busy} onClick={run} data-ui-id="library.export.start">{t('lib.exportStart')}</Button>,
      ]}
    >
      <Field label={t('lib.format')}>
        <Select value={format} options={['mp4', 'gif', 'mp3', 'wav'].map((f) => ({ value: f, label: f.toUpperCase() }))} onChange={setFormat} />
      </Field>
      {video ? (
        <>
          <Field label={t('lib.resolution')}>
            <Select value={resolution} options={['720p', '1080p', '2k']} onChange={setResolution} />
          </Field>
          <Field label={t('lib.fps')}>
            <Select value={String(fps)} options={['15', '24', '30', '60']} onChange={(v) => setFps(Number(v))} />
          </Field>
        </>
      ) : null}
      {busy ? <Progress label={t('lib.exporting', { name: baseName(item.path) })} value={0} max={0} /> : null}
    </Dialog>
  );
}

function ScenesDialog({ item, onClose }) {
  const [thumbs, setThumbs] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => {
    (async () => {
      try {
        const times = await lib.sceneDetect(item.path);
        const list = (Array.isArray(times) ? times : []).slice(0, 12).map(Number);
        if (!list.length) return setThumbs([]);
        const pics = await lib.extractThumbs(item.path, list, true);
        setThumbs(list.map((time, i) => ({ time, src: Array.isArray(pics) ? pics[i] : '' })));
      } catch (e) {
        setError(errorText(e));
      }
    })();
  }, [item.path]);
  return (
    <Dialog title={t('lib.scenesTitle', { name: baseName(item.path) })} onClose={onClose} class="dialog-wide">
      {error ? <p class="status error">{error}</p> : null}
      {thumbs === null && !error ? <Progress label={t('kit.working')} value={0} max={0} /> : null}
      {thumbs && !thumbs.length ? <p class="hint">{t('lib.scenesNone')}</p> : null}
      <div class="scene-grid">
        {(thumbs || []).map((s) => (
          <figure key={s.time}>
            {typeof s.src === 'string' && s.src ? <img src={s.src} alt="" /> : <Film size={24} />}
            <figcaption>{formatClock(s.time)}</figcaption>
          </figure>
        ))}
      </div>
    </Dialog>
  );
}

function StitchDialog({ paths, onClose }) {
  const [clips, setClips] = useState(null);
  useEffect(() => {
    lib.probeMediaClips(paths).then(setClips, (e) => setClips({ error: errorText(e) }));
  }, [paths.join('|')]);
  const go = async () => {
    try {
      await ed.openEditorStitch(paths);
      onClose(true);
    } catch (e) {
      editorError(e);
    }
  };
  return (
    <Dialog
      title={t('lib.stitchTitle', { count: paths.length })}
      onClose={() => onClose(false)}
      actions={[
        <Button key="c" onClick={() => onClose(false)}>{t('kit.cancel')}</Button>,
        <Button key="s" kind="primary" icon={Scissors} onClick={go} disabled={!clips || !!clips.error} data-ui-id="library.stitch.open">{t('lib.stitch')}</Button>,
      ]}
    >
      <p>{t('lib.stitchText')}</p>
      {clips && clips.error ? <p class="status error">{clips.error}</p> : null}
      <ol class="small">
        {paths.map((p, i) => {
          const c = Array.isArray(clips) ? clips[i] : null;
          return (
            <li key={p}>
              {baseName(p)}
              {c ? <span class="hint"> · {c.width}×{c.height} · {formatClock(c.duration)}</span> : null}
            </li>
          );
        })}
      </ol>
    </Dialog>
  );
}

// An item's buttons: open, show in its folder, and for a recording rename, export and
// scenes; delete.
function ItemActions({ item, missing, setRenaming, setDialog, remove }) {
  return (
    <div class="library-actions">
      <IconButton icon={Play} label={t(item.kind === 'video' && item.project ? 'lib.openProject' : 'lib.open')} disabled={missing} data-ui-id="library.open" onClick={() => openItem(item)} />
      <IconButton icon={FolderOpen} label={t('lib.reveal')} onClick={() => lib.openFileLocation(item.path).catch((e) => toastError(e))} />
      {item.kind === 'video' ? <IconButton icon={Pencil} label={t('lib.rename')} disabled={missing} data-ui-id="library.rename" onClick={() => setRenaming({ path: item.path, name: baseName(item.path).replace(/\.[^.]*$/, '') })} /> : null}
      {item.kind === 'video' ? <IconButton icon={Download} label={t('lib.export')} disabled={missing} onClick={() => setDialog({ kind: 'export', item })} /> : null}
      {item.kind === 'video' ? <IconButton icon={Film} label={t('lib.scenes')} disabled={missing} onClick={() => setDialog({ kind: 'scenes', item })} /> : null}
      <IconButton icon={Trash2} label={t('lib.delete')} data-ui-id="library.delete" onClick={() => remove(item)} />
    </div>
  );
}

// A video picked on disk, opened in the editor (its effects only, or the zoom made anew);
// an editor already open is asked about first.
async function editVideo(effectsOnly) {
  try {
    if (await ed.isHighlightEditorOpen()) {
      if (!(await confirm({ title: t('lib.edit'), message: t('lib.editorOpen') }))) return;
    }
    const path = await pickFile(t(effectsOnly ? 'lib.editEffectsTitle' : 'lib.editTitle'), [{ name: t('lib.editable'), extensions: EDITABLE }]);
    if (!path) return;
    if (effectsOnly) await ed.openHighlightStudio(path);
    else {
      const r = await ed.reprocessZoom({ videoPath: path, aspect: '16:9', compositeCursor: true, smartZoom: true });
      if (r && r.success === false && r.error) throw r.error;
    }
  } catch (e) {
    const text = errorText(e);
    if (text === 'Cancelled' || text === 'No file selected') return;
    editorError(e);
  }
}

// A project saved in the editor and a finished film show at once; coming back to the
// window looks again too.
function useLookAgain(again) {
  useEvent('library-changed', again);
  useEvent('export-completed', again);
  useEffect(() => {
    const seen = () => document.visibilityState === 'visible' && again();
    window.addEventListener('focus', again);
    document.addEventListener('visibilitychange', seen);
    return () => {
      window.removeEventListener('focus', again);
      document.removeEventListener('visibilitychange', seen);
    };
  }, []);
}

function Panel() {
  const recordings = home.state.recordings.value;
  const [projects, setProjects] = useState([]);
  const [folder, setFolder] = useState({ dir: '', files: [] });
  const [present, setPresent] = useState({});
  const [sizes, setSizes] = useState({});
  const [renaming, setRenaming] = useState(null); // {path, name}
  const [selected, setSelected] = useState([]);
  const [dialog, setDialog] = useState(null);
  const [reload, setReload] = useState(0);
  const dir = settings.value.recordingSavePath || (recordings[0] ? folderOf(recordings[0].path) : '');
  useEffect(() => {
    if (!dir) return;
    lib.recentProjects(dir, 40).then((l) => setProjects(Array.isArray(l) ? l : []), () => setProjects([]));
  }, [dir, reload]);
  useLookAgain(() => setReload((n) => n + 1));
  const items = libraryItems({ recordings, projects, folder: folder.files });
  useEffect(() => {
    if (!items.length) return;
    lib.pathsExist(items.map((i) => i.path)).then(
      (found) => Array.isArray(found) && setPresent(Object.fromEntries(items.map((it, i) => [it.path, !!found[i]]))),
      () => {},
    );
    lib.fileSizes(items.map((i) => i.path)).then(
      (list) => Array.isArray(list) && setSizes(Object.fromEntries(items.map((it, i) => [it.path, list[i]]))),
      () => {},
    );
  }, [items.map((i) => i.path).join('|'), reload]);
  useEvent('stitch-progress', () => {});
  const browse = async () => {
    try {
      const d = await pickFolder(t('lib.browseTitle'), folder.dir || dir);
      if (!d) return;
      const files = await lib.scanFolderVideos(d);
      setFolder({ dir: d, files: Array.isArray(files) ? files : [] });
    } catch (e) {
      toastError(e);
    }
  };
  const remove = async (item) => {
    const name = baseName(item.path);
    if (!(await confirm({ title: t('lib.confirmDelete', { name }), message: t(item.kind === 'video' ? 'lib.confirmDeleteRecording' : 'lib.confirmDeleteText'), confirmLabel: t('lib.delete'), danger: true }))) return;
    try {
      // A recording goes with its input log and side files (and its folder, once empty).
      if (item.kind === 'video') await lib.deleteRecording(item.path);
      else await lib.deleteFile(item.path);
      home.actions.forget(item.path);
      setSelected((list) => list.filter((p) => p !== item.path));
      setFolder((f) => ({ ...f, files: f.files.filter((x) => (typeof x === 'string' ? x : x.path) !== item.path) }));
      setReload((n) => n + 1);
      toast(t('lib.deleted', { name }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };
  const toggle = (path) => setSelected((s) => (s.includes(path) ? s.filter((p) => p !== path) : [...s, path]));
  const rename = async () => {
    const { path, name } = renaming;
    const wanted = name.trim();
    setRenaming(null);
    if (!wanted || wanted === baseName(path).replace(/\.[^.]*$/, '')) return;
    try {
      const to = await lib.renameRecording(path, wanted);
      home.actions.renamed(path, to);
      setFolder((f) => ({ ...f, files: f.files.map((x) => ((typeof x === 'string' ? x : x.path) === path ? (typeof x === 'string' ? to : { ...x, path: to }) : x)) }));
      setSelected((list) => list.map((p) => (p === path ? to : p)));
      setReload((n) => n + 1);
      toast(t('lib.renamed', { name: baseName(to) }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };
  return (
    <>
      <Section
        title={t('lib.title')}
        actions={[
          <Button key="e" kind="primary" icon={Wand2} onClick={() => editVideo(false)} data-ui-id="library.edit">{t('lib.edit')}</Button>,
          <Button key="f" icon={Sparkles} onClick={() => editVideo(true)} data-ui-id="library.editEffects">{t('lib.editEffects')}</Button>,
          <Button key="b" icon={FolderSearch} onClick={browse} data-ui-id="library.browse">{t('lib.browse')}</Button>,
          <IconButton key="r" icon={RefreshCw} label={t('lib.refresh')} onClick={() => { home.actions.reload(); setReload((n) => n + 1); }} />,
        ]}
      >
        {folder.dir ? <p class="hint small">{t('lib.folder', { dir: folder.dir })}</p> : null}
        {items.length ? (
          <ul id="library" class="collection collection-grid">
            {items.map((item) => {
              const missing = present[item.path] === false;
              const it = { ...item, missing };
              const chosen = selected.includes(item.path);
              return (
                <li key={item.path} class={`library-item collection-item${item.of ? ' library-member' : ''}${chosen ? ' selected' : ''}${missing ? ' missing' : ''}`} data-path={item.path} data-kind={item.kind} data-of={item.of || undefined} data-project={item.project || undefined}>
                  <Thumb item={it} />
                  <div class="library-meta">
                    {renaming && renaming.path === item.path ? (
                      <input
                        class="library-rename"
                        autoFocus
                        value={renaming.name}
                        aria-label={t('lib.rename')}
                        data-ui-id="library.rename.name"
                        onInput={(e) => setRenaming({ ...renaming, name: e.currentTarget.value })}
                        onKeyDown={(e) => {
                          if (e.key === 'Enter') rename();
                          if (e.key === 'Escape') setRenaming(null);
                        }}
                        onBlur={rename}
                      />
                    ) : (
                      <label class="library-check" title={t('lib.select')}>
                        <input type="checkbox" checked={chosen} disabled={item.kind !== 'video' || missing} onChange={() => toggle(item.path)} aria-label={t('lib.select')} />
                        <span class="library-name" title={missing ? t('lib.missing') : item.path}>{item.title || baseName(item.path)}</span>
                      </label>
                    )}
                    <span class="hint small">
                      {t(`lib.kind.${item.kind}`)}
                      {item.of ? ` · ${t('lib.of', { name: baseName(item.of) })}` : ''}
                      {item.time ? ` · ${formatDateTime(item.time)}` : ''}
                      {typeof sizes[item.path] === 'number' ? <span class="library-size">{` · ${formatBytes(sizes[item.path])}`}</span> : null}
                    </span>
                  </div>
                  <ItemActions item={item} missing={missing} setRenaming={setRenaming} setDialog={setDialog} remove={remove} />
                </li>
              );
            })}
          </ul>
        ) : (
          <EmptyState icon={Library} title={t('lib.empty')}>{t('lib.emptyHint')}</EmptyState>
        )}
        {selected.length ? (
          <div class="row selection-bar floating" data-ui-id="library.selection">
            <span>{t('lib.selected', { count: selected.length })}</span>
            <Button kind="primary" icon={Scissors} disabled={selected.length < 2} onClick={() => setDialog({ kind: 'stitch', paths: selected })} data-ui-id="library.stitch">{t('lib.stitch')}</Button>
            <Button onClick={() => setSelected([])}>{t('lib.clear')}</Button>
          </div>
        ) : null}
      </Section>
      {dialog && dialog.kind === 'export' ? <ExportDialog item={dialog.item} onClose={() => setDialog(null)} /> : null}
      {dialog && dialog.kind === 'scenes' ? <ScenesDialog item={dialog.item} onClose={() => setDialog(null)} /> : null}
      {dialog && dialog.kind === 'stitch' ? <StitchDialog paths={dialog.paths} onClose={(done) => { setDialog(null); if (done) setSelected([]); }} /> : null}
    </>
  );
}

export default { id: 'library', order: 20, label: 'tab.library', icon: Library, keys: ['library', 'recordings'], Panel };
