// The kit's components. Every control is a real button/input/select, so it is reachable
// with Tab and shows the focus ring of style.css; icons come from lucide (bundled).
import { render } from 'preact';
import { useEffect, useRef, useState, useId } from 'preact/hooks';
import { signal } from '@preact/signals';
import { X, AlertTriangle, CheckCircle2, Info } from 'lucide-preact';
import { t, formatSpan, formatBytes, formatNumber, registerStrings } from './i18n.js';
import { speechError } from '../lib/speech/errors.js';
import { parseError, codedFacts } from './errors.js';
import { exportFailureText } from './export-failures.js';
import { createEta, createToldCountdown } from './progress.js';
import kitStrings from './strings.js';
import { uiLog } from './commands/app.js';
import { toasts, toast, dismissToast } from './toasts.js';

export { toasts, toast, dismissToast };

registerStrings('kit', kitStrings);

const cx = (...names) => names.filter(Boolean).join(' ');

// A button with a shortcut and no title of its own says what it does, then its key.
// `busy`: the job behind the button runs; it is disabled and says so to assistive
// technology and to agents (`list_ui_targets`, `ui_wait`).
export function Button({ kind = 'default', icon: Icon, children, class: klass, shortcut, title, busy, ...rest }) {
  const said = title || (typeof children === 'string' && children.trim() ? children : '');
  const tip = said && shortcut ? `${said} (${shortcut})` : title || (shortcut ? shortcut : undefined);
  const job = busy ? { disabled: true, 'aria-busy': 'true' } : {};
  return (
    <button type="button" class={cx('btn', kind !== 'default' && `btn-${kind}`, klass)} title={tip} {...rest} {...job}>
      {Icon ? <Icon size={16} aria-hidden="true" /> : null}
      {children}
    </button>
  );
}

// An icon alone: `label` is its accessible name and its tooltip.
export function IconButton({ icon: Icon, label, shortcut, class: klass, size = 16, ...rest }) {
  const tip = shortcut ? `${label} (${shortcut})` : label;
  return (
    <button type="button" class={cx('btn', 'btn-icon', klass)} aria-label={label} title={tip} {...rest}>
      <Icon size={size} aria-hidden="true" />
    </button>
  );
}

// A labelled row: caption, the control, an optional hint below.
export function Field({ label, hint, children, class: klass, ...rest }) {
  return (
    <label class={cx('field', klass)} {...rest}>
      <span class="field-label">{label}</span>
      <span class="field-control">{children}</span>
      {hint ? <small class="field-hint">{hint}</small> : null}
    </label>
  );
}

export function Toggle({ checked, onChange, label, ...rest }) {
  return (
    <input
      type="checkbox"
      role="switch"
      class="toggle"
      checked={!!checked}
      aria-label={label}
      onChange={(e) => onChange && onChange(e.currentTarget.checked)}
      {...rest}
    />
  );
}

// options: [{value, label}] or plain strings.
export function Select({ value, options, onChange, ...rest }) {
  return (
    <select class="select" value={value} onChange={(e) => onChange && onChange(e.currentTarget.value)} {...rest}>
      {options.map((o) => {
        const opt = typeof o === 'object' ? o : { value: o, label: o };
        return (
          <option key={opt.value} value={opt.value} disabled={opt.disabled}>
            {opt.label}
          </option>
        );
      })}
    </select>
  );
}

export function Slider({ value, min = 0, max = 100, step = 1, onChange, format, ...rest }) {
  return (
    <span class="slider">
      <input type="range" min={min} max={max} step={step} value={value} onInput={(e) => onChange && onChange(Number(e.currentTarget.value))} {...rest} />
      <output>{format ? format(value) : value}</output>
    </span>
  );
}

// Side tabs: tabs [{id, label, icon}], the current id, onSelect(id). Arrow keys move
// between tabs; the panel is the children.
export function Tabs({ tabs, current, onSelect, children, label }) {
  const list = useRef(null);
  const onKey = (e) => {
    const i = tabs.findIndex((tab) => tab.id === current);
    const step = e.key === 'ArrowDown' || e.key === 'ArrowRight' ? 1 : e.key === 'ArrowUp' || e.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = tabs[(i + step + tabs.length) % tabs.length];
    onSelect(next.id);
    requestAnimationFrame(() => list.current?.querySelector(`[data-tab="${next.id}"]`)?.focus());
  };
  return (
    <div class="tabs">
      <nav class="tab-list" role="tablist" aria-orientation="vertical" aria-label={label} ref={list} onKeyDown={onKey}>
        {tabs.map(({ id, label: text, icon: Icon }) => (
          <button
            type="button"
            role="tab"
            key={id}
            data-tab={id}
            data-ui-id={`tab.${id}`}
            aria-selected={id === current}
            tabIndex={id === current ? 0 : -1}
            class={cx('tab', id === current && 'tab-current')}
            onClick={() => onSelect(id)}
          >
            {Icon ? <Icon size={16} aria-hidden="true" /> : null}
            <span>{text}</span>
          </button>
        ))}
      </nav>
      <section class="tab-panel" role="tabpanel" data-panel={current}>
        {children}
      </section>
    </div>
  );
}

// A modal dialog; Escape and the close button call onClose. Focus moves into it: to the
// control marked data-autofocus, else to its first control (the close cross).
export function Dialog({ title, children, actions, onClose, class: klass }) {
  const box = useRef(null);
  const titleId = useId();
  useEffect(() => {
    const el = box.current;
    const first = el && (el.querySelector('[data-autofocus]') || el.querySelector('button, input, select, textarea'));
    first?.focus();
  }, []);
  return (
    <div class="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose && onClose()}>
      <div
        class={cx('dialog', klass)}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        ref={box}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && onClose) {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <header class="dialog-head">
          <h2 id={titleId}>{title}</h2>
          {onClose ? <IconButton icon={X} label={t('kit.close')} onClick={onClose} /> : null}
        </header>
        <div class="dialog-body">{children}</div>
        {actions ? <footer class="dialog-actions">{actions}</footer> : null}
      </div>
    </div>
  );
}

// The element one modal dialog renders into, and `done(answer)`, which takes the dialog
// down and settles its promise with the answer.
function dialogHost(resolve) {
  const host = document.createElement('div');
  host.className = 'dialog-host';
  document.body.append(host);
  const done = (answer) => {
    render(null, host);
    host.remove();
    resolve(answer);
  };
  return { host, done };
}

// confirm({title, message, confirmLabel, danger}) -> Promise<boolean>.
export function confirm({ title, message, confirmLabel, danger = false }) {
  return new Promise((resolve) => {
    const { host, done } = dialogHost(resolve);
    render(
      <Dialog
        title={title}
        onClose={() => done(false)}
        actions={[
          <Button key="c" onClick={() => done(false)} data-ui-id="confirm.cancel">
            {t('kit.cancel')}
          </Button>,
          <Button key="o" kind={danger ? 'danger' : 'primary'} onClick={() => done(true)} data-ui-id="confirm.ok" data-autofocus>
            {confirmLabel || t('kit.confirm')}
          </Button>,
        ]}
      >
        <p>{message}</p>
      </Dialog>,
      host,
    );
  });
}

const toastIcons = { info: Info, ok: CheckCircle2, error: AlertTriangle };
export function Toaster() {
  return (
    <div class="toasts" role="status" aria-live="polite">
      {toasts.value.map((x) => {
        const Icon = toastIcons[x.kind] || Info;
        return (
          <div key={x.id} class={cx('toast', `toast-${x.kind}`)}>
            <Icon size={16} aria-hidden="true" />
            <span class="toast-text">{typeof x.text === 'function' ? x.text() : x.text}</span>
            <IconButton icon={X} label={t('kit.dismiss')} onClick={() => dismissToast(x.id)} />
          </div>
        );
      })}
    </div>
  );
}

// The one error display: the back end's text unchanged; a known code adds what it means.
// A speech engine's error is told in the interface's language with its fix (`original`
// keeps the back end's text, which the log gets); a refusal for lack of room or over a
// limit is worded in the page's language from its numbers.
const refusedByWebView = (e, text) =>
  (e && (e.name === 'SecurityError' || e.name === 'NotAllowedError')) || /^The operation is insecure\.?$|^The request is not allowed by the user agent/.test(text);

export function errorMessage(e) {
  const p = parseError(e);
  const speech = speechError(p.text);
  if (speech) {
    const text = t(speech.key, speech.params) + (speech.allLines ? ' ' + t('kit.speech.allLines', { n: speech.allLines }) : '');
    return { ...p, code: p.code, text, hint: '', original: p.text };
  }
  const worded = codedText(p);
  if (worded) return { ...p, text: worded, hint: '' };
  // An export's failure in the page's language; the log keeps the back end's text.
  const failure = exportFailureText(p.text, t);
  if (failure) return { ...p, text: failure, hint: '', original: p.text };
  // The web view's refusal of a page's request (the clipboard, storage) in its own words.
  if (refusedByWebView(e, p.text)) return { ...p, text: t('kit.error.notAllowed'), hint: '', original: p.text };
  const hint =
    p.code === 'EDITOR_BUSY' ? t('kit.error.editorBusy') : p.code === 'REMOTE_SESSION_NO_FULLSCREEN' ? t('kit.error.remoteSession') : p.code === 'NO_CHANGES' ? t('kit.error.noChanges') : '';
  return { ...p, hint };
}

const SUBJECTS = { 'project file': 'kit.limit.projectFile', 'the project': 'kit.limit.project', 'input log': 'kit.limit.inputLog', 'the reply': 'kit.limit.reply', 'the subtitle file': 'kit.limit.subtitleFile' };
const ITEMS = { subtitles: 'kit.limit.subtitles', splits: 'kit.limit.splits', 'zoom blocks': 'kit.limit.zoomBlocks', events: 'kit.limit.events', items: 'kit.limit.items' };
const named = (table, key) => (table[key] ? t(table[key]) : key);

function codedText(p) {
  const f = codedFacts(p);
  if (!f) return '';
  if (p.code === 'NO_FILE_MANAGER') return t('kit.error.noFileManager', { folder: f.folder });
  if (p.code === 'NO_OPENER') return t('kit.error.noOpener', { file: f.file, folder: f.folder });
  if (p.code === 'LOW_DISK_SPACE') return t('kit.error.lowDiskSpace', { folder: f.folder, free: formatBytes(f.free), needed: formatBytes(f.needed) });
  if (f.bytes !== undefined) return t('kit.error.tooLargeFile', { what: named(SUBJECTS, f.subject), size: formatBytes(f.bytes), limit: formatBytes(f.limit) });
  return t('kit.error.tooMany', { what: named(SUBJECTS, f.subject), count: formatNumber(f.count), items: named(ITEMS, f.items), limit: formatNumber(f.limit) });
}
export function ErrorNote({ error, prefix }) {
  if (error === null || error === undefined || error === '') return null;
  const m = errorMessage(error);
  return (
    <div class="error-note" role="alert" data-code={m.code || undefined}>
      <AlertTriangle size={16} aria-hidden="true" />
      <span>
        {prefix ? <strong>{prefix} </strong> : null}
        <span class="error-text">{m.text}</span>
        {m.hint ? <small class="error-hint">{m.hint}</small> : null}
      </span>
    </div>
  );
}
// An error as a toast (stays until dismissed).
export function toastError(e, prefix) {
  const m = errorMessage(e);
  // The error a person saw, in the program's log for diagnosis.
  uiLog(m.original ?? m.text).catch(() => {});
  return toast((prefix ? prefix + ' ' : '') + m.text + (m.hint ? ' — ' + m.hint : ''), { kind: 'error' });
}

// A progress bar with what happens and the time left: value/max in any unit. A job that
// tells its own time left gives it as `secondsLeft` (null while it does not know it);
// otherwise it is read from the pace of `value`.
export function Progress({ value, max = 100, label, onCancel, secondsLeft }) {
  const told = secondsLeft !== undefined;
  const eta = useRef(null);
  if (!eta.current) eta.current = told ? createToldCountdown() : createEta();
  const [left, setLeft] = useState(null);
  useEffect(() => {
    setLeft(told ? eta.current.tell(secondsLeft) : eta.current.update(value, max));
  }, [value, max, secondsLeft]);
  // Between reports the time left counts down with the clock.
  useEffect(() => {
    const timer = setInterval(() => setLeft(eta.current.tick()), 1000);
    return () => clearInterval(timer);
  }, []);
  const pct = max > 0 ? Math.min(100, Math.max(0, (value / max) * 100)) : 0;
  return (
    <div class="progress">
      <div class="progress-line">
        <span class="progress-label">{label}</span>
        <span class="progress-eta">{left !== null ? t('kit.timeLeft', { time: formatSpan(left) }) : `${Math.floor(pct)}%`}</span>
        {onCancel ? <Button onClick={onCancel}>{t('kit.cancel')}</Button> : null}
      </div>
      <progress value={pct} max="100" />
    </div>
  );
}

export function EmptyState({ icon: Icon, title, children, action }) {
  return (
    <div class="empty">
      {Icon ? <Icon size={32} aria-hidden="true" /> : null}
      <strong>{title}</strong>
      {children ? <p>{children}</p> : null}
      {action || null}
    </div>
  );
}

// A list or grid of items with a selection: items, key(item), render(item, selected).
export function Collection({ items, keyOf, render: draw, layout = 'list', selected, class: klass, empty }) {
  if (!items.length) return empty || null;
  const chosen = selected || new Set();
  return (
    <ul class={cx('collection', `collection-${layout}`, klass)}>
      {items.map((item, i) => {
        const key = keyOf ? keyOf(item, i) : i;
        return (
          <li key={key} class={cx('collection-item', chosen.has(key) && 'selected')}>
            {draw(item, chosen.has(key), i)}
          </li>
        );
      })}
    </ul>
  );
}

export function Section({ title, children, actions }) {
  return (
    <section class="section">
      {title || actions ? (
        <header class="section-head">
          {title ? <h3>{title}</h3> : null}
          {actions ? <div class="section-actions">{actions}</div> : null}
        </header>
      ) : null}
      {children}
    </section>
  );
}

// promptText({title, label, value}) -> Promise<string | null> (null: cancelled).
export function promptText({ title, label, value = '', confirmLabel }) {
  return new Promise((resolve) => {
    const { host, done } = dialogHost(resolve);
    let text = value;
    render(
      <Dialog
        title={title}
        onClose={() => done(null)}
        actions={[
          <Button key="c" onClick={() => done(null)}>{t('kit.cancel')}</Button>,
          <Button key="o" kind="primary" onClick={() => done(text)} data-ui-id="prompt.ok">{confirmLabel || t('kit.ok')}</Button>,
        ]}
      >
        <Field label={label}>
          <input type="text" value={value} data-autofocus onInput={(e) => { text = e.currentTarget.value; }} onKeyDown={(e) => e.key === 'Enter' && done(text)} />
        </Field>
      </Dialog>,
      host,
    );
  });
}
