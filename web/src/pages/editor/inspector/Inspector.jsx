// The inspector: the selection's own fields when something is selected (a zoom block, a
// clip or a stretch, a caption, an annotation); otherwise one panel at a time, picked
// from a row of tabs: the project's settings or one of the media panels.
import { useState } from 'preact/hooks';
import { X } from 'lucide-preact';
import { t } from '../../../kit/i18n.js';
import { IconButton } from '../../../kit/ui.jsx';
import { editor, zoomSegments } from '../store.js';
import { plugins } from '../plugins.js';
import { ZoomInspector, RangeInspector } from './Selection.jsx';
import { CueInspector, AnnotationInspector } from './ItemInspector.jsx';
import { ProjectPanel } from './ProjectPanel.jsx';

const { state: s, actions: a } = editor;

// The form of the selection, or null when nothing (or nothing that still exists) is selected.
function selectionForm(sel, doc) {
  if (!sel) return null;
  if (sel.kind === 'zoom') {
    const seg = zoomSegments().find((z) => z.id === sel.id);
    return seg ? <ZoomInspector seg={seg} /> : null;
  }
  if (sel.kind === 'clip' || sel.kind === 'range' || sel.kind === 'cut') return <RangeInspector sel={sel} doc={doc} />;
  if (sel.kind === 'caption') {
    const cue = doc.subtitles.find((c) => c.id === sel.id);
    return cue ? <CueInspector cue={cue} /> : null;
  }
  if (sel.kind === 'annotation') {
    const item = (doc.stickers || []).find((x) => x.id === sel.id);
    return item ? <AnnotationInspector item={item} /> : null;
  }
  return null;
}

export function Inspector() {
  s.rev.value;
  const [tab, setTab] = useState('project');
  const m = a.model();
  if (!m) return <aside class="ed-inspector" aria-label={t('inspector.label')} />;
  const doc = m.doc;
  const form = selectionForm(s.selection.value, doc);
  const panels = plugins.panels();
  const current = panels.some((p) => p.id === tab) ? tab : 'project';
  const tabs = [{ id: 'project', label: t('inspector.project') }, ...panels.map((p) => ({ id: p.id, label: t(p.panelLabel || p.id) }))];
  // The panels stay mounted while hidden: their work under way and their forms keep.
  return (
    <aside class="ed-inspector" aria-label={t('inspector.label')} data-ui-id="inspector">
      {form ? (
        <>
          <div class="ins-head">
            <IconButton icon={X} label={t('inspector.back')} shortcut="Esc" onClick={() => a.select(null)} data-ui-id="inspector.back" />
          </div>
          {form}
        </>
      ) : (
        <nav class="ins-tabs" role="tablist" aria-label={t('inspector.label')}>
          {tabs.map((x) => (
            <button type="button" role="tab" key={x.id} aria-selected={x.id === current} class={`ins-tab${x.id === current ? ' current' : ''}`} onClick={() => setTab(x.id)} data-ui-id={`inspector.tab.${x.id}`}>
              {x.label}
            </button>
          ))}
        </nav>
      )}
      <div class="ins-panel" data-panel="project" hidden={!!form || current !== 'project'}>
        <ProjectPanel doc={doc} m={m} />
      </div>
      {panels.map((p) => (
        <div key={p.id} class="ins-panel" data-panel={p.id} hidden={!!form || current !== p.id}>
          <p.Panel store={editor} />
        </div>
      ))}
    </aside>
  );
}
