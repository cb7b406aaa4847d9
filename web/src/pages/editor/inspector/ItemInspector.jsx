// The inspector's forms for one caption and one annotation, picked on the timeline or on
// the preview: the caption's text (a field as wide as the inspector) and times; the
// annotation's kind, times, fill or colour. Where an annotation sits and how large it is
// is changed on the preview itself, with the pointer or the arrow keys.
import { Trash2, Scissors } from 'lucide-preact';
import { t } from '../../../kit/i18n.js';
import { Button, Field, Select, Section, toast, dismissToast } from '../../../kit/ui.jsx';
import { refuseEntry } from '../../../kit/agent.js';
import { REDACT_FILLS } from '../../../lib/annotations/stickers.js';
import { timeEntry } from '../../../lib/edit-model/time-entry.js';
import { editor } from '../store.js';

const { state: s, actions: a } = editor;
const sec = (v) => (Math.round(Number(v) * 100) / 100).toFixed(2);
// The shortest caption and annotation the edit operations keep.
const SHORTEST = { set_sub_time: 0.2, set_sticker: 0.05 };

// The time an item may reach: the video's length, or its card's for a caption on a card.
function limitOf(item) {
  const doc = a.model()?.doc;
  if (!doc) return Infinity;
  if (item.insertId) return Number((doc.inserts || []).find((c) => c.id === item.insertId)?.duration) || item.end;
  return Number(doc.duration) || Infinity;
}

// A start or end field: an entry the item cannot take is refused (the field shows its
// value again and says why, one reason at a time), never clamped into one it can.
let refusalToast = null;
function TimeField({ item, op, which }) {
  const commit = (e) => {
    const node = e.currentTarget;
    const shortest = SHORTEST[op] ?? 0.05;
    const got = timeEntry(node.value, { which, start: item.start, end: item.end, limit: limitOf(item), shortest });
    if (got.refused) {
      const reason = t(`inspector.time.${got.refused}`, { lo: sec(got.lo), hi: sec(got.hi), gap: shortest.toFixed(2) });
      node.value = sec(item[which]);
      refuseEntry(node, reason);
      if (refusalToast != null) dismissToast(refusalToast);
      refusalToast = toast(reason, { kind: 'error', timeout: 6000 });
      return;
    }
    a.apply([{ op, id: item.id, [which]: got.value }]);
  };
  return <input type="number" step="0.1" value={sec(item[which])} onChange={commit} data-ui-id={`inspector.item.${which}`} />;
}

function Times({ item, op }) {
  return (
    <div class="ins-times">
      <Field label={t('inspector.start')}>
        <TimeField item={item} op={op} which="start" />
      </Field>
      <Field label={t('inspector.end')}>
        <TimeField item={item} op={op} which="end" />
      </Field>
    </div>
  );
}

export function CueInspector({ cue }) {
  const at = s.playhead.value;
  const lang = cue.layer === 1 ? 'zh' : 'en';
  return (
    <Section title={t('inspector.caption')}>
      <textarea
        class="ins-text"
        rows={3}
        value={cue.text}
        aria-label={t('inspector.text')}
        onChange={(e) => a.apply([{ op: 'edit_sub', id: cue.id, [lang]: e.currentTarget.value }])}
        data-ui-id="inspector.caption.text"
      />
      <Times item={cue} op="set_sub_time" />
      <div class="row">
        <Button icon={Scissors} disabled={!(at > cue.start && at < cue.end)} onClick={() => a.apply([{ op: 'split_sub', id: cue.id, t: at }])} data-ui-id="inspector.caption.split">
          {t('cap.split')}
        </Button>
        <Button icon={Trash2} kind="danger" shortcut="Delete" onClick={() => (a.apply([{ op: 'del_text', id: cue.id }]), a.select(null))} data-ui-id="inspector.caption.delete">
          {t('inspector.delete')}
        </Button>
      </div>
    </Section>
  );
}

export function AnnotationInspector({ item }) {
  const kind = item.kind === 'image' ? 'box' : item.kind;
  const set = (patch) => a.apply([{ op: 'set_sticker', id: item.id, ...patch }]);
  return (
    <Section title={t(`ann.kind.${kind}`)}>
      <p class="muted small">{t('inspector.annotation.hint')}</p>
      <Times item={item} op="set_sticker" />
      {item.kind === 'redact' ? (
        <Field label={t('ann.fill')}>
          <Select value={item.fill} options={REDACT_FILLS.map((f) => ({ value: f, label: t(`ann.fill.${f}`) }))} onChange={(v) => set({ fill: v })} data-ui-id="inspector.annotation.fill" />
        </Field>
      ) : null}
      {item.kind === 'box' || item.kind === 'arrow' || item.kind === 'ink' || (item.kind === 'redact' && item.fill === 'solid') ? (
        <Field label={t('inspector.color')}>
          <input type="color" value={item.color || '#ff3b30'} onChange={(e) => set({ color: e.currentTarget.value })} data-ui-id="inspector.annotation.color" />
        </Field>
      ) : null}
      <div class="row">
        <Button icon={Trash2} kind="danger" shortcut="Delete" onClick={() => (a.apply([{ op: 'del_sticker', id: item.id }]), a.select(null))} data-ui-id="inspector.annotation.delete">
          {t('inspector.delete')}
        </Button>
      </div>
    </Section>
  );
}
