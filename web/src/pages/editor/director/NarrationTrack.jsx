// The narration on its own timeline track: one block per line at its source time, as
// long as its take (or its slot while unvoiced); drag a block to move the line, click it
// to put the playhead there.
const xOf = (view, t) => (t - view.scroll) * view.pxPerSec;

export function NarrationTrack({ view, store }) {
  void store.state.rev.value;
  const m = store.actions.model();
  const lines = m?.doc.narration?.lines ?? [];
  const drag = (e, line) => {
    e.preventDefault();
    const x0 = e.clientX;
    const t0 = line.tStart;
    let moved = false;
    const onMove = (ev) => {
      const dt = (ev.clientX - x0) / view.pxPerSec;
      if (Math.abs(ev.clientX - x0) < 3 && !moved) return;
      moved = true;
      store.actions.apply([{ op: 'move_narration', id: line.id, t: t0 + dt }], { label: 'Move narration', coalesce: `move-${line.id}` });
    };
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      store.actions.seal?.();
      if (!moved) store.actions.seek?.(line.tStart);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
  };
  return (
    <div class="tl-narration" role="list">
      {lines.map((l) => {
        const len = l.take ? l.take.duration : l.tEnd - l.tStart;
        const left = xOf(view, l.tStart);
        const width = Math.max(4, len * view.pxPerSec);
        if (left + width < 0 || left > view.width) return null;
        return (
          <span
            key={l.id}
            role="listitem"
            class={l.take ? 'tl-nline voiced' : 'tl-nline'}
            style={{ left: `${left}px`, width: `${width}px` }}
            title={l.text}
            data-ui-id={`timeline.narration.${l.id}`}
            onPointerDown={(e) => drag(e, l)}
          >
            {l.text}
          </span>
        );
      })}
    </div>
  );
}
