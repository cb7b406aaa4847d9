// The cursor-effects overlay ("vfx"): a transparent, click-through window over the primary
// screen drawing the user's cursor and its effects (glow, trail, click ripples or presses,
// idle animations, the effect picture) at the display's frame rate. The pointer comes from
// the input hook's "mouse-move" / "mouse-click" events and, every frame, from the
// overlay's position command (which also says which cursor kind is showing).
import { announceStart } from '../../kit/boot.js';
import { listen } from '../../kit/bridge.js';
import { settings, startSettings } from '../../kit/settings.js';
import { getActiveCursorAssets, getCursorFrames, readAssetFile } from '../../kit/commands/cursor.js';
import { getVfxCursorPosition, setVfxSnapshot } from '../../kit/commands/overlays.js';
import { effectSettings, clickShape, trailPoints, idleTransform, CLICK_MS, BASE_CURSOR_SIZE } from '../../lib/cursor/effects.js';

const KINDS = ['default', 'text', 'link'];

function loadImage(url) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

function bytesUrl(bytes, type) {
  const u8 = Array.isArray(bytes) ? Uint8Array.from(bytes) : bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
  return URL.createObjectURL(new Blob([u8], { type }));
}

// The active scheme's pictures of each cursor kind: kind -> [{img, delay, hx, hy, w, h}].
async function loadCursorSprites() {
  const assets = (await getActiveCursorAssets()) || {};
  const sprites = {};
  for (const kind of KINDS) {
    const path = assets[kind];
    if (!path) continue;
    try {
      const r = await getCursorFrames(path);
      const frames = [];
      for (const f of (r && r.frames) || []) {
        const img = await loadImage(f.data || f.url || f.dataUrl);
        if (img) frames.push({ img, delay: f.delay || 100, hx: f.hotspot_x || 0, hy: f.hotspot_y || 0, w: f.width || img.width, h: f.height || img.height });
      }
      if (frames.length) sprites[kind] = frames;
    } catch {
      /* that kind is drawn as the default */
    }
  }
  return sprites;
}

function drawTrail(g, state, now, fx) {
  const pts = trailPoints(state.history, now, fx);
  g.fillStyle = fx.cursorColor;
  g.strokeStyle = fx.cursorColor;
  if ((fx.trailStyle === 'line' || fx.trailStyle === 'glow') && pts.length > 1) {
    // A glow is the line with a soft halo of its colour.
    g.shadowColor = fx.trailStyle === 'glow' ? fx.cursorColor : 'transparent';
    g.shadowBlur = fx.trailStyle === 'glow' ? fx.trailParticleSize * 2 : 0;
    g.lineCap = 'round';
    for (let i = 1; i < pts.length; i++) {
      g.globalAlpha = pts[i].alpha;
      g.lineWidth = (fx.trailParticleSize * (i + 1)) / pts.length;
      g.beginPath();
      g.moveTo(pts[i - 1].x, pts[i - 1].y);
      g.lineTo(pts[i].x, pts[i].y);
      g.stroke();
    }
    g.shadowBlur = 0;
  } else {
    pts.forEach((p, i) => {
      g.globalAlpha = p.alpha;
      const r = fx.trailStyle === 'comet' ? (fx.trailParticleSize * (i + 1)) / pts.length : fx.trailParticleSize / 2;
      g.beginPath();
      g.arc(p.x + (fx.trailStyle === 'sparkle' ? Math.sin(p.x * 7 + i) * 4 : 0), p.y, Math.max(0.5, r), 0, Math.PI * 2);
      g.fill();
    });
  }
}

function drawGlow(g, state, fx) {
  const grad = g.createRadialGradient(state.x, state.y, 0, state.x, state.y, fx.cursorGlowSize);
  grad.addColorStop(0, fx.cursorGlowColor);
  grad.addColorStop(1, 'rgba(0,0,0,0)');
  g.globalAlpha = 0.55 * fx.cursorOpacity;
  g.fillStyle = grad;
  g.beginPath();
  g.arc(state.x, state.y, fx.cursorGlowSize, 0, Math.PI * 2);
  g.fill();
}

// The clicks still showing, each as its ring or press; the first drawing of each is noted
// for the engine tests.
function drawClicks(g, state, now, fx, scale) {
  state.clicks = state.clicks.filter((c) => now - c.t < (CLICK_MS[fx.clickEffectStyle] || 0));
  for (const c of state.clicks) {
    const shape = clickShape(fx.clickEffectStyle, now - c.t, 14 * scale);
    if (!shape) continue;
    if (!c.drawn) {
      c.drawn = true;
      state.lastClickDrawn = { x: c.x, y: c.y, at: Date.now(), afterEventMs: now - c.t };
    }
    g.globalAlpha = shape.alpha * fx.cursorOpacity;
    g.beginPath();
    g.arc(c.x, c.y, shape.radius, 0, Math.PI * 2);
    if (shape.ring) {
      g.lineWidth = 3;
      g.strokeStyle = c.right ? '#4da3ff' : fx.cursorColor;
      g.stroke();
    } else {
      g.fillStyle = c.right ? '#4da3ff' : fx.cursorColor;
      g.fill();
    }
  }
}

// No cursor pictures: a plain arrow so the pointer is never lost.
function drawArrow(g) {
  g.fillStyle = '#fff';
  g.strokeStyle = '#000';
  g.lineWidth = 1.5;
  g.beginPath();
  g.moveTo(0, 0);
  g.lineTo(0, 20);
  g.lineTo(5, 15);
  g.lineTo(9, 23);
  g.lineTo(12, 22);
  g.lineTo(8, 14);
  g.lineTo(14, 14);
  g.closePath();
  g.fill();
  g.stroke();
}

// The cursor of the kind showing, at its animation frame, moved by the idle animation,
// with the effect picture beside it.
function drawCursor(g, state, now, fx, scale) {
  const idle = now - state.lastMove > fx.cursorIdleDelayMs ? idleTransform(fx.cursorIdleAnimation, now - state.lastMove - fx.cursorIdleDelayMs) : idleTransform('none', 0);
  const frames = state.sprites[state.kind] || state.sprites.default;
  g.save();
  g.globalAlpha = fx.cursorOpacity;
  g.translate(state.x, state.y + idle.dy);
  g.rotate((idle.angle * Math.PI) / 180);
  g.scale(idle.scale * scale, idle.scale * scale);
  if (frames) {
    const total = frames.reduce((n, f) => n + f.delay, 0);
    let at = now % total;
    let f = frames[0];
    for (const x of frames) {
      if (at < x.delay) {
        f = x;
        break;
      }
      at -= x.delay;
    }
    g.drawImage(f.img, -f.hx, -f.hy, f.w, f.h);
  } else {
    drawArrow(g);
  }
  if (state.effectImage) g.drawImage(state.effectImage, 8, 8, 32, 32);
  g.restore();
}

// The effect picture of the settings (a file or a program asset), read again only when
// it changes.
function effectImageLoader(state) {
  let effectSrc = null;
  return async (src) => {
    if (src === effectSrc) return;
    effectSrc = src;
    if (!src) return (state.effectImage = null);
    let url = src;
    if (src.startsWith('velkaro-asset://')) {
      try {
        url = bytesUrl(await readAssetFile(src.slice('velkaro-asset://'.length)), /\.gif$/i.test(src) ? 'image/gif' : 'image/png');
      } catch {
        return (state.effectImage = null);
      }
    }
    state.effectImage = await loadImage(url);
  };
}

export async function start(root) {
  document.body.classList.add('vfx-mode');
  const canvas = document.createElement('canvas');
  canvas.id = 'vfx-canvas';
  canvas.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;pointer-events:none';
  root.replaceChildren(canvas);
  const g = canvas.getContext('2d');
  const dpr = () => window.devicePixelRatio || 1;
  const fit = () => {
    canvas.width = Math.round(window.innerWidth * dpr());
    canvas.height = Math.round(window.innerHeight * dpr());
  };
  fit();
  window.addEventListener('resize', fit);

  const state = {
    x: -1000,
    y: -1000,
    kind: 'default',
    lastMove: performance.now(),
    history: [],
    clicks: [],
    sprites: {}, // kind -> [{img, delay, hx, hy, w, h}]
    effectImage: null,
    hidden: false,
    showCursor: true,
    showTrail: true,
    drawn: 0,
    lastClickDrawn: null,
  };
  window.__vfxState = state; // read by the engine tests

  const moveTo = (x, y) => {
    if (x === state.x && y === state.y) return;
    state.x = x;
    state.y = y;
    state.lastMove = performance.now();
    state.history.push({ x, y, t: state.lastMove });
    if (state.history.length > 120) state.history.splice(0, state.history.length - 120);
  };

  const loadCursors = async () => {
    try {
      state.sprites = await loadCursorSprites();
    } catch {
      state.sprites = {};
    }
  };
  const loadEffectImage = effectImageLoader(state);

  listen('mouse-move', (p) => p && moveTo(p.x, p.y));
  listen('mouse-click', (p) => {
    if (!p) return;
    moveTo(p.x, p.y);
    state.clicks.push({ x: p.x, y: p.y, t: performance.now(), right: p.button === 'right' });
  });
  listen('scheme-updated', loadCursors);
  listen('fullscreen-suspend', (p) => (state.hidden = !!(p && p.suspended)));
  listen('toggle-cursor', () => (state.showCursor = !state.showCursor));
  listen('toggle-trail', () => (state.showTrail = !state.showTrail));
  // A snip asks for the overlay's picture so the screenshot holds the drawn cursor.
  listen('vfx-snapshot-request', (p) => {
    const requestId = p && (p.requestId || p);
    if (requestId) setVfxSnapshot(String(requestId), canvas.toDataURL('image/png')).catch(() => {});
  });

  let polling = false;
  const poll = () => {
    if (polling) return;
    polling = true;
    getVfxCursorPosition().then(
      (p) => {
        polling = false;
        if (p && typeof p.x === 'number') {
          moveTo(p.x - (window.screenX || 0), p.y - (window.screenY || 0));
          if (KINDS.includes(p.t)) state.kind = p.t;
        }
      },
      () => (polling = false),
    );
  };

  const draw = (now) => {
    poll();
    const fx = effectSettings(settings.value);
    const scale = fx.cursorSize / BASE_CURSOR_SIZE;
    const s = dpr();
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, canvas.width, canvas.height);
    if (state.hidden) return requestAnimationFrame(draw);
    g.setTransform(s, 0, 0, s, 0, 0);
    if (fx.trailEnabled && state.showTrail) drawTrail(g, state, now, fx);
    if (fx.cursorGlowEnabled) drawGlow(g, state, fx);
    drawClicks(g, state, now, fx, scale);
    if (state.showCursor) drawCursor(g, state, now, fx, scale);
    g.globalAlpha = 1;
    state.drawn++;
    requestAnimationFrame(draw);
  };

  await startSettings();
  await loadCursors();
  settings.subscribe((doc) => loadEffectImage(effectSettings(doc).cursorEffectImage));
  requestAnimationFrame(draw);
  announceStart('vfx');
}
