// The editor window: the top bar (undo, redo, aspect, save, export), the preview in the
// middle, the inspector on the right, the timeline below; the keyboard map; the dialogs.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Undo2, Redo2, Save, Upload, FolderOpen, Keyboard, Clapperboard, Loader2, ListPlus, FileVideo, FileText } from 'lucide-preact';
import { errorText } from '../../kit/bridge.js';
import { t, formatDateTime } from '../../kit/i18n.js';
import { settings } from '../../kit/settings.js';
import { recentProjects } from '../../kit/commands/library.js';
import { Button, IconButton, Select, Dialog, EmptyState, ErrorNote, Progress, toast, toastError, errorMessage } from '../../kit/ui.jsx';
import * as cmd from '../../kit/commands/editor.js';
import { keyAction, KEY_LIST } from '../../lib/timeline/keys.js';
import { dragTo } from '../../lib/annotations/handles.js';
import { shuttle } from '../../lib/timeline/view.js';
import { baseName, isProjectPath } from '../../lib/edit-model/document.js';
import { editor, mediaPart, mediaView } from './store.js';
import { proxyFailureKind, proxyRetryHelps } from './proxy-reason.js';
import { Preview } from './preview/Preview.jsx';
import { Timeline, pieceAt } from './Timeline.jsx';
import { Inspector } from './inspector/Inspector.jsx';
import { ExportDialog } from './ExportDialog.jsx';
import { saveProject } from './jobs.js';
import { openRoute, openRecording, pickFile, planCamera, buildProxy, appendClips, restoreRecovery, dismissRecovery } from './open.js';

const { state: s, actions: a } = editor;

async function save(saveAs = false) {
  try {
    const path = await saveProject({ saveAs });
    if (path) {
      toast(t('editor.saved', { name: baseName(path) }), { kind: 'ok' });
      if (s.notice.value && s.notice.value.saveAs) s.notice.value = null;
    }
  } catch (e) {
    // A project that cannot be written where it is: said with the way to keep it elsewhere.
    if (!saveAs) a.notify('editor.saveFailedElsewhere', { error: errorText(e) }, 'error', { saveAs: true });
    else toastError(e, t('editor.saveFailed', { error: '' }).replace(/[:：]\s*$/, ''));
  }
}

async function openSomething() {
  const path = await pickFile({
    title: t('editor.open'),
    filters: [
      { name: t('editor.videos'), extensions: ['mp4', 'mkv', 'mov', 'webm', 'avi'] },
      { name: t('editor.projects'), extensions: ['velkaro'] },
    ],
  }).catch(() => null);
  if (!path) return;
  return openPath(path);
}

// Opens a file of the recent list: a project by its route, a recording as the pending one.
async function openPath(path) {
  if (isProjectPath(path)) return openRoute({ kind: 'project', project: path });
  try {
    await cmd.setPendingExport(path);
    await openRecording(path, {});
  } catch (e) {
    toastError(e);
  }
}

// The recent projects and recordings (the projects the editor noted, and what lies in the
// recordings folder), newest first, so the empty editor reopens work in one click.
function RecentList() {
  const [items, setItems] = useState(null);
  const dir = (settings.value && settings.value.recordingSavePath) || '';
  useEffect(() => {
    let live = true;
    recentProjects(dir, 8).then(
      (l) => live && setItems(Array.isArray(l) ? l : []),
      () => live && setItems([]),
    );
    return () => (live = false);
  }, [dir]);
  if (!items || !items.length) return null;
  return (
    <section class="ed-recent" aria-label={t('editor.recent.title')} data-ui-id="empty.recent">
      <h3>{t('editor.recent.title')}</h3>
      <ul>
        {items.map((it) => (
          <li key={it.path}>
            <button type="button" class="ed-recent-item" onClick={() => openPath(it.path)} title={it.path} data-ui-id={`empty.recent.${it.name}`}>
              {it.kind === 'project' ? <FileText size={16} aria-hidden="true" /> : <FileVideo size={16} aria-hidden="true" />}
              <span class="ed-recent-name">{it.title || it.name || baseName(it.path)}</span>
              <span class="muted small">
                {t(it.kind === 'project' ? 'editor.recent.project' : 'editor.recent.recording')}
                {it.mtime ? ` · ${formatDateTime(it.mtime)}` : ''}
              </span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

// The arrow keys move the selected annotation by steps of a five-hundredth of the frame
// (ten with Shift); a run of presses is one undo step. False when none is selected (or it is
// gone), so the keys step frames instead.
const NUDGE = 0.002;
function nudge(dx, dy, steps) {
  const sel = s.selection.value;
  const m = a.model();
  if (!m || !sel || sel.kind !== 'annotation') return false;
  const item = (m.doc.stickers || []).find((x) => x.id === sel.id);
  if (!item) return false;
  const patch = dragTo(item, 'body', dx * steps * NUDGE, dy * steps * NUDGE);
  if (patch) a.apply([{ op: 'set_sticker', id: item.id, ...patch }], { coalesce: `nudge-${item.id}` });
  return true;
}

// What the keys do (UI.md's list).
export function run(action) {
  const m = a.model();
  switch (action) {
    case 'playPause':
      s.shuttle.value = 0;
      s.playing.value = !s.playing.value;
      return true;
    case 'shuttleForward':
    case 'shuttleBack':
    case 'shuttleStop': {
      const key = action === 'shuttleForward' ? 'l' : action === 'shuttleBack' ? 'j' : 'k';
      const r = shuttle(s.shuttle.value, key);
      s.shuttle.value = r;
      // The preview plays forwards only; J steps back a second per press instead.
      if (r < 0) {
        s.playing.value = false;
        a.stepSecond(-1 * Math.abs(r));
      } else s.playing.value = r > 0;
      return true;
    }
    case 'frameBack':
      return nudge(-1, 0, 1) || a.stepFrame(-1), true;
    case 'frameForward':
      return nudge(1, 0, 1) || a.stepFrame(1), true;
    case 'secondBack':
      return nudge(-1, 0, 10) || a.stepSecond(-1), true;
    case 'secondForward':
      return nudge(1, 0, 10) || a.stepSecond(1), true;
    case 'nudgeUp':
    case 'nudgeDown':
    case 'nudgeUpMore':
    case 'nudgeDownMore':
      return nudge(0, action.startsWith('nudgeUp') ? -1 : 1, action.endsWith('More') ? 10 : 1), true;
    case 'toStart':
      return a.seek(0), true;
    case 'toEnd':
      // The film's last frame (an end card when there is one).
      return a.seekFilm(m ? Math.max(0, m.map().outputDuration - 1 / (s.media.value.fps || 30)) : 0), true;
    case 'split':
      if (m) a.apply([{ op: 'split', t: s.playhead.value }]);
      return true;
    case 'delete':
      return a.deleteSelection(), true;
    case 'undo':
      return a.undo(), true;
    case 'redo':
      return a.redo(), true;
    case 'save':
      save(false);
      return true;
    case 'saveAs':
      save(true);
      return true;
    case 'export':
      if (m) a.showDialog('export');
      return true;
    case 'zoomIn':
      return a.zoomTimeline(1.25), true;
    case 'zoomOut':
      return a.zoomTimeline(0.8), true;
    case 'zoomFit':
      return a.fitTimeline(), true;
    case 'keys':
      return a.showDialog('keys'), true;
    case 'deselect':
      return a.select(null), true;
    default:
      return false;
  }
}

const typing = (el) => el && (el.isContentEditable || /^(input|textarea|select)$/i.test(el.tagName)) && !(el.type === 'range' || el.type === 'checkbox');

function useKeys() {
  useEffect(() => {
    const onKey = (e) => {
      if (s.dialog.value && e.key !== 'Escape') return;
      if (typing(e.target)) return;
      const action = keyAction(e);
      if (!action) return;
      // Sliders keep their own arrows.
      if (e.target && e.target.type === 'range' && /^(frame|second)/.test(action)) return;
      if (run(action)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

// The unsaved mark says where the changes are: a recovery file keeps them once one is
// written (the project file changes only when the person saves).
function DirtyMark() {
  const label = t(s.autosavedPath.value ? 'editor.unsavedKept' : 'editor.unsaved');
  return <span class="ed-dirty" title={label} aria-label={label}>●</span>;
}

function TopBar() {
  s.rev.value;
  const m = a.model();
  const name = m ? baseName(m.projectPath || m.doc.sourcePath) : t('editor.title');
  const aspect = m ? m.doc.exportOptions.aspect : '16:9';
  return (
    <header class="ed-top">
      <div class="ed-brand">
        <Clapperboard size={18} aria-hidden="true" />
        <h1 class="ed-name" title={m ? m.projectPath || m.doc.sourcePath : ''}>
          {name}
          {m && m.dirty ? <DirtyMark /> : null}
        </h1>
      </div>
      <div class="ed-actions">
        <Button icon={FolderOpen} onClick={openSomething} data-ui-id="topbar.open">{t('editor.open')}</Button>
        {mediaPart('stitchManifest').value ? (
          <Button
            icon={ListPlus}
            onClick={async () => {
              const paths = await pickFile({ title: t('editor.addClips'), multiple: true, filters: [{ name: t('editor.videos'), extensions: ['mp4', 'mkv', 'mov', 'webm', 'avi'] }] }).catch(() => []);
              if (paths.length) appendClips(paths).catch((e) => toastError(e));
            }}
            data-ui-id="topbar.addClips"
          >
            {t('editor.addClips')}
          </Button>
        ) : null}
        <IconButton icon={Undo2} label={t('editor.undo')} shortcut="Ctrl+Z" disabled={!m || !m.canUndo} onClick={() => a.undo()} data-ui-id="topbar.undo" />
        <IconButton icon={Redo2} label={t('editor.redo')} shortcut="Ctrl+Shift+Z" disabled={!m || !m.canRedo} onClick={() => a.redo()} data-ui-id="topbar.redo" />
        <label class="ed-aspect">
          <span class="muted">{t('editor.aspect')}</span>
          <Select
            value={aspect}
            options={['16:9', '9:16', '4:3', '3:4', '1:1', { value: 'original', label: t('editor.aspect.original') }]}
            onChange={(v) => (a.apply([{ op: 'set_export', aspect: v }]), planCamera())}
            disabled={!m}
            data-ui-id="topbar.aspect"
            aria-label={t('editor.aspect')}
          />
        </label>
        <IconButton icon={Keyboard} label={t('editor.keys')} shortcut="?" onClick={() => a.showDialog('keys')} data-ui-id="topbar.keys" />
        <Button icon={s.saving.value ? Loader2 : Save} shortcut="Ctrl+S" title={t('editor.save')} disabled={!m || s.saving.value} onClick={() => save(false)} data-ui-id="topbar.save">
          {t('editor.save')}
        </Button>
        <Button kind="primary" icon={Upload} shortcut="Ctrl+E" title={t('editor.export')} disabled={!m || !mediaPart('video').value} onClick={() => a.showDialog('export')} id="export" data-ui-id="export.start">
          {t('editor.export')}
        </Button>
      </div>
    </header>
  );
}

function KeysDialog() {
  return (
    <Dialog title={t('keys.editorTitle')} onClose={() => a.showDialog(null)}>
      <table class="keys-table">
        <tbody>
          {KEY_LIST.map(([keys, what]) => (
            <tr key={what}>
              <td>
                <kbd>{keys}</kbd>
              </td>
              <td>{t(`keys.${what}`)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Dialog>
  );
}

function StatusLine() {
  const st = mediaPart('stitch').value;
  const notice = s.notice.value;
  const copyFailed = mediaView.copyFailed.value;
  const proxy = mediaPart('proxy').value;
  const proxyKind = proxyFailureKind(proxy.error);
  return (
    <>
      {copyFailed && !proxy.dismissed ? (
        <div class="ed-banner" data-ui-id="proxy.failed" title={proxy.error}>
          <ErrorNote error={t('editor.proxy.failed', { reason: t(`editor.proxy.why.${proxyKind}`, { error: proxy.error }) })} />
          {proxyRetryHelps(proxyKind) && proxy.tries > 1 ? <span class="muted small" data-ui-id="proxy.tries">{t('editor.proxy.again', { n: proxy.tries })}</span> : null}
          {proxyRetryHelps(proxyKind) ? <Button onClick={() => buildProxy()} data-ui-id="proxy.build">{t('editor.proxy.build')}</Button> : null}
          <Button onClick={() => a.setMedia({ proxy: { ...proxy, dismissed: true } })} data-ui-id="proxy.dismiss">{t('editor.proxy.dismiss')}</Button>
        </div>
      ) : null}
      {st ? (
        <div class="ed-banner">
          <Progress value={Number(st.done) || 0} max={Number(st.total) || 1} label={t('editor.stitch.progress', { name: st.name || '', done: st.done || 0, total: st.total || 0 })} onCancel={() => cmd.stitchCancel()} />
        </div>
      ) : null}
      {mediaPart('fxonly').value ? <div class="ed-banner muted small">{t('editor.fxonly')}</div> : null}
      {s.recovery.value ? (
        <div class="ed-banner" data-ui-id="recovery">
          <span>{t(s.recovery.value.project ? 'editor.recovery.project' : s.recovery.value.projectPath ? 'editor.recovery.unsaved' : 'editor.recovery.body')}</span>
          <Button kind="primary" onClick={() => restoreRecovery()} data-ui-id="recovery.restore">{t(s.recovery.value.project ? 'editor.recovery.openProject' : 'editor.recovery.restore')}</Button>
          <Button onClick={() => dismissRecovery()} data-ui-id="recovery.dismiss">{t('editor.recovery.dismiss')}</Button>
        </div>
      ) : null}
      {notice ? (
        <div class="ed-banner">
          {notice.kind === 'error' ? <ErrorNote error={t(notice.key, notice.params)} /> : <span>{t(notice.key, notice.params)}</span>}
          {notice.saveAs ? (
            <Button kind="primary" onClick={() => save(true)} data-ui-id="notice.saveAs">
              {t('editor.saveAs')}
            </Button>
          ) : null}
          <Button onClick={() => (s.notice.value = null)}>{t('kit.dismiss')}</Button>
        </div>
      ) : null}
    </>
  );
}

export function Editor() {
  useKeys();
  const phase = s.phase.value;
  if (s.hidden.value) {
    return (
      <div class="ed-hidden">
        <p>{t('editor.agentJob')}</p>
      </div>
    );
  }
  let main;
  if (phase === 'empty' || phase === 'error') {
    main = (
      <div class="ed-empty">
        {phase === 'error' ? <ErrorNote error={t('editor.openFailed', { name: s.openError.value.name, error: errorMessage(s.openError.value.error).text })} /> : null}
        <EmptyState
          icon={Clapperboard}
          title={t('editor.empty.title')}
          action={
            <Button kind="primary" icon={FolderOpen} onClick={openSomething} data-ui-id="empty.open">
              {t('editor.open')}
            </Button>
          }
        >
          {t('editor.empty.body')}
        </EmptyState>
        <RecentList />
      </div>
    );
  } else {
    main = (
      <div class="ed-work">
        <div class="ed-middle">
          <Preview />
          <Inspector />
        </div>
        <Timeline />
      </div>
    );
  }
  return (
    <div class="ed-root">
      <TopBar />
      <StatusLine />
      {phase === 'opening' && !a.model() ? <p class="ed-opening muted">{t('editor.opening', { name: s.openingName.value })}</p> : null}
      {main}
      {s.dialog.value === 'export' ? <ExportDialog /> : null}
      {s.dialog.value === 'keys' ? <KeysDialog /> : null}
    </div>
  );
}

export { errorText, pieceAt };

// Save, don't save or stay: the question before closing (or opening something else) with
// unsaved work.
export function askClose(name = '') {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.append(host);
    const done = (answer) => {
      render(null, host);
      host.remove();
      resolve(answer);
    };
    render(
      <Dialog
        title={t('editor.closeAsk.title')}
        onClose={() => done('cancel')}
        actions={[
          <Button key="c" onClick={() => done('cancel')} data-ui-id="close.cancel">{t('kit.cancel')}</Button>,
          <Button key="d" onClick={() => done('discard')} data-ui-id="close.discard">{t('editor.closeAsk.discard')}</Button>,
          <Button key="s" kind="primary" onClick={() => done('save')} data-ui-id="close.save" data-autofocus>{t('editor.closeAsk.save')}</Button>,
        ]}
      >
        <p>{t('editor.closeAsk.body', { name })}</p>
      </Dialog>,
      host,
    );
  });
}
