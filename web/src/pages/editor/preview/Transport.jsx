// The transport under the preview: a second back and forward, play and pause, the frame
// saved as a picture, the time of the playhead and the film's length, and what the editor
// is still preparing (the smooth-playback copy, the camera plan).
import { Play, Pause, SkipBack, SkipForward, Camera, MousePointer2, Square, EyeOff, MoveUpRight } from 'lucide-preact';
import { t } from '../../../kit/i18n.js';
import { IconButton, toast, toastError } from '../../../kit/ui.jsx';
import * as cmd from '../../../kit/commands/editor.js';
import { dirName, stem, baseName } from '../../../lib/edit-model/document.js';
import { formatTime } from '../../../lib/timeline/view.js';
import { editor, mediaView } from '../store.js';
import { tool } from './Annotate.jsx';

const { state: s, actions: a } = editor;

// The frame under the playhead as a PNG beside the recording ("<name>_01-23.png").
async function saveFrame(v) {
  const model = a.model();
  if (!v || !model || !v.videoWidth) return;
  try {
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    c.getContext('2d').drawImage(v, 0, 0);
    const src = model.doc.sourcePath;
    const at = formatTime(v.currentTime).replace(/[:.]/g, '-');
    const path = `${dirName(src)}/${stem(src)}_${at}.png`;
    await cmd.saveDataUrlFile(path, c.toDataURL('image/png'));
    toast(t('editor.frameSaved', { name: baseName(path) }), { kind: 'ok' });
  } catch (e) {
    toastError(e);
  }
}

// The preview's pointer tools: select and move, or draw a box, a redaction, an arrow.
const TOOLS = [
  ['pointer', MousePointer2, 'preview.tool.pointer'],
  ['box', Square, 'preview.tool.box'],
  ['redact', EyeOff, 'preview.tool.redact'],
  ['arrow', MoveUpRight, 'preview.tool.arrow'],
];

function Tools() {
  return (
    <span class="ed-tools" role="toolbar" aria-label={t('preview.tools')}>
      {TOOLS.map(([id, icon, label]) => (
        <IconButton key={id} icon={icon} label={t(label)} aria-pressed={tool.value === id} class={tool.value === id ? 'on' : ''} onClick={() => (tool.value = id)} data-ui-id={`preview.tool.${id}`} />
      ))}
    </span>
  );
}

// The smooth preview's build, in whole percents: its own component reading its own signal,
// so a step of the build redraws this line alone, never the editor around it.
function ProxyProgress() {
  const pct = s.proxyPct.value;
  return (
    <span class="ed-proxy muted small" data-ui-id="proxy.progress" title={t('editor.proxy.building', { pct })}>
      <progress value={pct} max="100" />
      {t('editor.proxy.building', { pct })}
    </span>
  );
}

export function Transport({ video, playable }) {
  s.rev.value;
  const m = a.model();
  const duration = m ? m.doc.duration : 0;
  const planState = mediaView.planState.value;
  const outLen = m ? m.map().outputDuration : 0;
  return (
    <div class="ed-transport">
      <IconButton icon={SkipBack} label={t('keys.second')} onClick={() => a.stepSecond(-1)} data-ui-id="player.back" />
      <IconButton
        icon={s.playing.value ? Pause : Play}
        label={s.playing.value ? t('editor.pause') : t('editor.play')}
        shortcut="Space"
        onClick={() => (s.playing.value = !s.playing.value)}
        disabled={!playable}
        data-ui-id="player.play"
        class="ed-play"
      />
      <IconButton icon={SkipForward} label={t('keys.second')} onClick={() => a.stepSecond(1)} data-ui-id="player.forward" />
      <IconButton icon={Camera} label={t('editor.saveFrame')} onClick={() => saveFrame(video())} disabled={!playable} data-ui-id="player.saveFrame" />
      <span class="ed-time" data-ui-id="player.time">
        {t('editor.timeOf', { now: formatTime(s.filmTime.value), total: formatTime(outLen) })}
      </span>
      <span class="ed-outlen muted" data-ui-id="player.sourceTime">{t('editor.recordingTime', { now: formatTime(s.playhead.value), total: formatTime(duration) })}</span>
      <Tools />
      {mediaView.copyBuilding.value ? <ProxyProgress /> : null}
      {planState === 'loading' ? <span class="muted small">{t('editor.camera.loading')}</span> : null}
      {planState === 'failed' ? <span class="ed-warn small">{t('editor.camera.failed', { error: mediaView.planError.value })}</span> : null}
    </div>
  );
}
