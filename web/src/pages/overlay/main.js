// The broadcast overlay page (/overlay/), a broadcasting program's browser source: draws
// the pointer, clicks and keystrokes the program sends over its local feed. The page is
// served by that same feed server, so the feed's address is this page's own host.
import { applyMessage, emptyState, feedAddress, pageOptions, prune, retryDelay, visible, waitingText } from '../../lib/overlay/feed.js';

const options = pageOptions(location.search);
const canvas = document.getElementById('overlay');
const keysBox = document.getElementById('keys');
const waiting = document.getElementById('waiting');
// Only the overlay's own document has these elements; anywhere else the script does nothing.
const g = canvas ? canvas.getContext('2d') : null;
let state = emptyState();
let connected = false;
let failures = 0;
let shownKeys = '';


function showWaiting(on) {
  waiting.hidden = !on;
  document.body.dataset.state = on ? 'waiting' : 'live';
}

function connect() {
  if (!options.token) {
    showWaiting(true);
    return;
  }
  const ws = new WebSocket(feedAddress(location.host, options.token));
  ws.onopen = () => {
    connected = true;
    failures = 0;
    showWaiting(false);
  };
  ws.onmessage = (e) => {
    if (typeof e.data !== 'string') return;
    state = applyMessage(state, e.data, performance.now());
    // What arrived last, for a look from outside (the keys on show fade away).
    if (state.keys.length) window.__overlayLastKey = state.keys[state.keys.length - 1].label;
    window.__overlayState = state;
  };
  ws.onclose = () => {
    connected = false;
    showWaiting(true);
    setTimeout(connect, retryDelay(failures++));
  };
}

function draw() {
  const dpr = window.devicePixelRatio || 1;
  const w = Math.round(innerWidth * dpr), h = Math.round(innerHeight * dpr);
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  const now = performance.now();
  state = prune(state, now);
  const v = visible(state, now, options.offsetX, options.offsetY);
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, innerWidth, innerHeight);
  for (const c of v.clicks) {
    g.beginPath();
    g.arc(c.x, c.y, 10 + 26 * c.progress, 0, Math.PI * 2);
    g.lineWidth = 4;
    g.strokeStyle = c.right ? `rgba(64, 150, 255, ${1 - c.progress})` : `rgba(255, 77, 79, ${1 - c.progress})`;
    g.stroke();
  }
  if (connected && v.pointer) {
    g.beginPath();
    g.arc(v.pointer.x, v.pointer.y, 14, 0, Math.PI * 2);
    g.fillStyle = 'rgba(255, 214, 0, 0.35)';
    g.fill();
    g.lineWidth = 2;
    g.strokeStyle = 'rgba(255, 214, 0, 0.9)';
    g.stroke();
  }
  const labels = v.keys.map((k) => `${k.id}:${k.label}`).join('|');
  if (labels !== shownKeys) {
    shownKeys = labels;
    keysBox.replaceChildren(...v.keys.map((k) => Object.assign(document.createElement('span'), { className: 'key', textContent: k.label })));
  }
  requestAnimationFrame(draw);
}

if (g && keysBox && waiting) {
  waiting.textContent = waitingText(navigator.language);
  document.documentElement.lang = /^zh/i.test(navigator.language || '') ? 'zh-CN' : 'en';
  showWaiting(true);
  connect();
  requestAnimationFrame(draw);
}
