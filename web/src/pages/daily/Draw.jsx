// Drawing mode: pen, shapes, badges, text, eraser and a board behind them, on a canvas the
// size of the screen. Every change is reported with pen_log so a recording can replay it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Pen, Minus, MoveUpRight, Square, Circle, Hash, Type, Eraser, Undo2, Redo2, Trash2, X, Presentation } from 'lucide-preact';
import { IconButton } from '../../kit/ui.jsx';
import { t } from '../../kit/i18n.js';
import { penLog, setKeyboardFocus } from '../../kit/commands/daily.js';
import { clearedScreenContext, releaseCanvas } from './canvas.js';
import { KeptOut } from './KeptOut.jsx';
import { smoothPoints, strokeWidths, dragBox, arrowHead, createDrawing, addItem, undo, redo, erase, clear, penLogPayload } from '../../lib/pen/pen.js';

export const COLOURS = ['#ff3b30', '#ffcc00', '#34c759', '#0a84ff', '#ffffff', '#111111'];
const TOOLS = [
  ['pen', Pen], ['line', Minus], ['arrow', MoveUpRight], ['rect', Square], ['ellipse', Circle], ['badge', Hash], ['text', Type], ['eraser', Eraser],
];
const BOARDS = [null, '#ffffff', '#1c1c1e'];

export function paintItem(g, it) {
  g.strokeStyle = it.color;
  g.fillStyle = it.color;
  g.lineCap = 'round';
  g.lineJoin = 'round';
  g.lineWidth = it.width;
  switch (it.kind) {
    case 'pen': {
      const pts = it.points;
      if (pts.length === 1) {
        g.beginPath();
        g.arc(pts[0].x, pts[0].y, it.width / 2, 0, Math.PI * 2);
        g.fill();
        break;
      }
      const w = it.widths || strokeWidths(pts, it.width);
      for (let i = 1; i < pts.length; i++) {
        g.lineWidth = w[i];
        g.beginPath();
        g.moveTo(pts[i - 1].x, pts[i - 1].y);
        g.lineTo(pts[i].x, pts[i].y);
        g.stroke();
      }
      break;
    }
    case 'line':
    case 'arrow':
      g.beginPath();
      g.moveTo(it.a.x, it.a.y);
      g.lineTo(it.b.x, it.b.y);
      if (it.kind === 'arrow') {
        const [l, r] = arrowHead(it.a, it.b, 10 + it.width * 3);
        g.moveTo(l.x, l.y);
        g.lineTo(it.b.x, it.b.y);
        g.lineTo(r.x, r.y);
      }
      g.stroke();
      break;
    case 'rect': {
      const b = dragBox(it.a, it.b, it.square);
      g.strokeRect(b.x, b.y, b.width, b.height);
      break;
    }
    case 'ellipse': {
      const b = dragBox(it.a, it.b, it.square);
      g.beginPath();
      g.ellipse(b.x + b.width / 2, b.y + b.height / 2, b.width / 2, b.height / 2, 0, 0, Math.PI * 2);
      g.stroke();
      break;
    }
    case 'badge':
      g.beginPath();
      g.arc(it.a.x, it.a.y, 14, 0, Math.PI * 2);
      g.fill();
      g.fillStyle = it.color === '#ffffff' || it.color === '#ffcc00' ? '#000' : '#fff';
      g.font = 'bold 15px system-ui, sans-serif';
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.fillText(String(it.n), it.a.x, it.a.y + 1);
      break;
    case 'text':
      g.font = `${12 + it.width * 3}px system-ui, sans-serif`;
      g.textAlign = 'left';
      g.textBaseline = 'top';
      g.fillText(it.text, it.a.x, it.a.y);
      break;
    default:
  }
}

export function DrawLayer({ active, hidden }) {
  const canvas = useRef(null);
  const [drawing, setDrawing] = useState(createDrawing);
  const [tool, setTool] = useState('pen');
  const [color, setColor] = useState(COLOURS[0]);
  const [width, setWidth] = useState(4);
  const [board, setBoard] = useState(null);
  const [typing, setTyping] = useState(null); // {a, text}
  const live = useRef(null); // the item being drawn
  const frame = useRef(0);

  const repaint = () => {
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      const c = canvas.current;
      if (!c) return;
      if (!(board && active) && !drawing.items.length && !live.current) return releaseCanvas(c);
      const g = clearedScreenContext(c);
      if (board && active) {
        g.fillStyle = board;
        g.fillRect(0, 0, innerWidth, innerHeight);
      }
      for (const it of drawing.items) paintItem(g, it);
      if (live.current) paintItem(g, live.current);
    });
  };
  useEffect(repaint, [drawing, board, active, hidden]);
  // Leaving drawing mode leaves nothing on the screen.
  useEffect(() => {
    if (!active) {
      live.current = null;
      setTyping(null);
      setDrawing((d) => (d.items.length || d.redo.length ? createDrawing() : d));
    }
  }, [active]);

  // What the recording replays; also when drawing ends (on: false).
  useEffect(() => {
    penLog(penLogPayload(drawing, { at: Date.now(), visible: !hidden, on: active, board: active ? board : null, dpr: window.devicePixelRatio || 1, org: { x: window.screenX, y: window.screenY } })).catch(() => {});
  }, [drawing, active, board, hidden]);

  const commit = (d) => setDrawing(d);
  const at = (e) => ({ x: e.clientX, y: e.clientY, t: e.timeStamp });
  const down = (e) => {
    if (!active || e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = at(e);
    if (tool === 'eraser') return commit(erase(drawing, p, width * 2));
    if (tool === 'badge') return commit(addItem(drawing, { kind: 'badge', a: p, color, width }));
    if (tool === 'text') return setTyping({ a: p, text: '' });
    live.current = tool === 'pen' ? { kind: 'pen', points: [p], color, width } : { kind: tool, a: p, b: p, color, width, square: e.shiftKey };
    repaint();
  };
  const move = (e) => {
    if (!active) return;
    if (tool === 'eraser' && e.buttons & 1) return commit(erase(drawing, at(e), width * 2));
    const it = live.current;
    if (!it) return;
    const evs = e.getCoalescedEvents ? e.getCoalescedEvents() : [e];
    if (it.kind === 'pen') for (const ce of evs.length ? evs : [e]) it.points.push(at(ce));
    else {
      it.b = at(e);
      it.square = e.shiftKey;
    }
    repaint();
  };
  const up = () => {
    const it = live.current;
    live.current = null;
    if (!it) return;
    if (it.kind === 'pen') {
      const points = smoothPoints(it.points, 0.45).map(({ x, y, t: tm }) => ({ x: Math.round(x * 10) / 10, y: Math.round(y * 10) / 10, t: Math.round(tm) }));
      commit(addItem(drawing, { ...it, points, widths: strokeWidths(points, it.width).map((w) => Math.round(w * 10) / 10) }));
    } else commit(addItem(drawing, it));
  };

  // Undo / redo / clear from the keyboard while drawing.
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (e) => {
      if (typing) return;
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key.toLowerCase() === 'z') commit(e.shiftKey ? redo(drawing) : undo(drawing));
      else if (mod && e.key.toLowerCase() === 'y') commit(redo(drawing));
      else if (e.key === 'Delete') commit(clear(drawing));
    };
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, [active, drawing, typing]);

  // The window lets the keyboard through to the desktop's windows: while the text box is
  // open it takes the keyboard, so that what is typed lands in the box, and then gives it back.
  const typingBox = useRef(null);
  const typingOpen = !!typing;
  useEffect(() => {
    if (!typingOpen) return undefined;
    setKeyboardFocus(true)
      .then(() => typingBox.current?.focus())
      .catch(() => {});
    return () => void setKeyboardFocus(false).catch(() => {});
  }, [typingOpen]);

  const finishText = () => {
    if (typing && typing.text.trim()) commit(addItem(drawing, { kind: 'text', a: typing.a, text: typing.text, color, width }));
    setTyping(null);
  };

  return (
    <div class="dm-draw" hidden={hidden} data-items={drawing.items.length}>
      <canvas ref={canvas} class={`dm-canvas${active ? ' on' : ''}`} data-ui-id="daily.canvas" onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up} />
      {typing ? (
        <input
          ref={typingBox}
          class="dm-typing"
          data-ui-id="daily.typing"
          autoFocus
          placeholder={t('daily.textPrompt')}
          style={{ left: `${typing.a.x}px`, top: `${typing.a.y}px`, color }}
          value={typing.text}
          onInput={(e) => setTyping({ ...typing, text: e.currentTarget.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter') finishText();
            if (e.key === 'Escape') setTyping(null);
            e.stopPropagation();
          }}
          onBlur={finishText}
        />
      ) : null}
      {active ? (
        <KeptOut class="dm-toolbar" role="toolbar">
          {TOOLS.map(([id, Icon]) => (
            <IconButton key={id} icon={Icon} label={t(`daily.${id}`)} data-ui-id={`daily.tool.${id}`} aria-pressed={tool === id} class={tool === id ? 'on' : ''} onClick={() => setTool(id)} />
          ))}
          <span class="dm-sep" />
          {COLOURS.map((c, i) => (
            <button key={c} type="button" class={`dm-swatch${c === color ? ' on' : ''}`} style={{ background: c }} title={t('daily.colour', { n: i + 1 })} aria-label={t('daily.colour', { n: i + 1 })} aria-pressed={c === color} onClick={() => setColor(c)} />
          ))}
          <input type="range" min="2" max="16" value={width} title={String(width)} onInput={(e) => setWidth(Number(e.currentTarget.value))} />
          <span class="dm-sep" />
          <IconButton icon={Presentation} label={t('daily.board')} class={board ? 'on' : ''} onClick={() => setBoard(BOARDS[(BOARDS.indexOf(board) + 1) % BOARDS.length])} />
          <IconButton icon={Undo2} label={t('daily.undo')} shortcut="Ctrl+Z" disabled={!drawing.items.length} onClick={() => commit(undo(drawing))} />
          <IconButton icon={Redo2} label={t('daily.redo')} shortcut="Ctrl+Y" disabled={!drawing.redo.length} onClick={() => commit(redo(drawing))} />
          <IconButton icon={Trash2} label={t('daily.clear')} data-ui-id="daily.clear" disabled={!drawing.items.length} onClick={() => commit(clear(drawing))} />
          <IconButton icon={X} label={t('daily.done')} shortcut="Esc" data-ui-id="daily.done" onClick={() => window.dispatchEvent(new CustomEvent('daily-end-drawing'))} />
        </KeptOut>
      ) : null}
    </div>
  );
}
