// Home · Effects: click effects, glow and trail, idle animations, the effect picture,
// the keystroke display, and the live overlays (cursor-effects overlay, magnifier, live
// zoom, fluid wallpaper, fullscreen pause, desktop-duplication preview). Changes show live
// through update_overlay_settings and are saved when let go.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Sparkles, Save, Image, MonitorPlay } from 'lucide-preact';
import { errorText } from '../../../../kit/bridge.js';
import { useEvent } from '../../../../kit/events.js';
import { registerStrings, t } from '../../../../kit/i18n.js';
import { settings, saveSettings } from '../../../../kit/settings.js';
import { Button, Field, Select, Slider, Toggle, Section, ErrorNote, toast, toastError } from '../../../../kit/ui.jsx';
import * as ov from '../../../../kit/commands/overlays.js';
import { saveEffectAsset, updateSchemeEffects, getActiveSchemeId, readAssetFile } from '../../../../kit/commands/cursor.js';
import { effectSettings, scaleAsPixels, CLICK_STYLES, TRAIL_STYLES, IDLE_PRESETS, DEFAULTS, NUMBERS } from '../../../../lib/cursor/effects.js';
import { asBytes, bytesDataUrl } from '../cursor-editor/pixels.js';
import { FlagField } from '../flag-field.jsx';
import strings from './strings.js';
import { BroadcastFeed } from './feed/BroadcastFeed.jsx';

registerStrings('effects', strings);

const EFFECT_KEYS = Object.keys(DEFAULTS);

// Live while dragging, saved a moment after the last change.
function useLiveSetting() {
  const timer = useRef(null);
  const pending = useRef({});
  return (patch) => {
    Object.assign(pending.current, patch);
    ov.updateOverlaySettings(patch).catch(() => {});
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const all = pending.current;
      pending.current = {};
      saveSettings(all).catch((e) => toastError(e));
    }, 600);
  };
}

// A picture setting may be a "velkaro-asset://" reference: shown through read_asset_file.
function AssetImage({ src }) {
  const [url, setUrl] = useState(null);
  useEffect(() => {
    if (!src) return setUrl(null);
    if (!src.startsWith('velkaro-asset://')) return setUrl(src);
    readAssetFile(src.slice('velkaro-asset://'.length)).then(
      (bytes) => setUrl(bytesDataUrl(asBytes(bytes), /\.gif$/i.test(src) ? 'image/gif' : 'image/png')),
      () => setUrl(null),
    );
  }, [src]);
  return url ? <img class="effect-image" src={url} alt="" /> : null;
}

function Overlay() {
  const [active, setActive] = useState(false);
  const [fluid, setFluid] = useState(false);
  const [armed, setArmed] = useState(false);
  const [dxgi, setDxgi] = useState(null);
  const [error, setError] = useState(null);
  const s = settings.value;
  const refresh = () => {
    ov.isVfxOverlayActive().then(setActive, () => {});
    ov.isFluidDesktopActive().then(setFluid, () => {});
    ov.liveZoomArmed().then(setArmed, () => {});
  };
  useEffect(() => {
    refresh();
    const id = setInterval(refresh, 2000);
    return () => clearInterval(id);
  }, []);
  useEvent('live-zoom-changed', (v) => setArmed(!!v));
  useEvent('fullscreen-suspend', refresh);
  const act = (work) => async (...a) => {
    setError(null);
    try {
      await work(...a);
    } catch (e) {
      setError(errorText(e));
    }
    refresh();
  };
  const preview = useRef(null);
  const snapshot = act(async () => {
    const r = await ov.dxgiStartCapture(0, window.devicePixelRatio || 1);
    if (!r || !r.success) throw new Error((r && r.error) || 'DXGI init failed');
    await ov.dxgiSetOverlayConfig({ style: 0, r: 255, g: 204, b: 0, size: 24, opacity: 0.8, dpiScale: window.devicePixelRatio || 1 });
    await ov.dxgiSetBreath(false);
    const bytes = asBytes(await ov.dxgiCaptureFrame(true));
    await ov.dxgiStopCapture();
    const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const w = dv.getUint32(0, true);
    const h = dv.getUint32(4, true);
    if (!w || !h || bytes.length < 8 + w * h * 4) throw new Error(t('fx.preview.none'));
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(bytes.buffer, bytes.byteOffset + 8, w * h * 4), w, h), 0, 0);
    setDxgi(c.toDataURL('image/jpeg', 0.7));
  });
  return (
    <>
      <Section title={t('fx.overlay')}>
        {error ? <ErrorNote error={error} /> : null}
        <Field label={t('fx.overlay.on')} hint={t('fx.overlay.hint')}>
          <Toggle id="vfx-on" data-ui-id="effects.overlay" checked={active} onChange={act((on) => (on ? ov.startVfxOverlay() : ov.stopVfxOverlay()))} label={t('fx.overlay.on')} />
        </Field>
        <Field label={t('fx.hideFromRecordings')}>
          <Toggle
            checked={s.vfxContentProtection === true}
            onChange={act(async (on) => {
              await ov.setVfxContentProtection(on);
              await saveSettings({ vfxContentProtection: on });
            })}
            label={t('fx.hideFromRecordings')}
          />
        </Field>
        <Field label={t('fx.fullscreenPause')} hint={t('fx.fullscreenPause.hint')}>
          <Toggle
            checked={s.fullscreenSuspend !== false}
            onChange={act(async (on) => {
              await ov.setFullscreenSuspend(on);
              await saveSettings({ fullscreenSuspend: on });
            })}
            label={t('fx.fullscreenPause')}
          />
        </Field>
        <div class="row">
          <Button icon={MonitorPlay} onClick={snapshot}>
            {t('fx.preview')}
          </Button>
        </div>
        {dxgi ? <img class="desktop-preview" src={dxgi} alt={t('fx.preview')} /> : null}
      </Section>
      <Section title={t('fx.presenter')}>
        <Field label={t('fx.magnifier.size')}>
          <Slider value={s.magnifierSize || 800} min={200} max={1600} step={50} onChange={(v) => saveSettings({ magnifierSize: v })} format={(v) => `${v} px`} />
        </Field>
        <Field label={t('fx.magnifier.zoom')}>
          <Slider value={s.magnifierZoom || 2} min={1.5} max={8} step={0.5} onChange={(v) => saveSettings({ magnifierZoom: v })} format={(v) => `${v}×`} />
        </Field>
        <Field label={t('fx.magnifier.shape')}>
          <Select value={s.magnifierShape || 'rect'} options={[{ value: 'rect', label: t('fx.shape.rect') }, { value: 'circle', label: t('fx.shape.circle') }]} onChange={(v) => saveSettings({ magnifierShape: v })} />
        </Field>
        <FlagField label={t('fx.magnifier.mirror')} setting="magnifierFixMirror" values={s} save={saveSettings} />
        <Field label={t('fx.liveZoom')} hint={armed ? t('fx.liveZoom.armed') : t('fx.liveZoom.off')}>
          <Toggle id="live-zoom" checked={armed} onChange={act(() => ov.toggleLiveZoom())} label={t('fx.liveZoom')} />
        </Field>
        <Field label={t('fx.liveZoom.level')}>
          <Slider value={s.liveZoomLevel || 2} min={1.25} max={6} step={0.25} onChange={(v) => saveSettings({ liveZoomLevel: v })} format={(v) => `${v}×`} />
        </Field>
        <Field label={t('fx.liveZoom.speed')}>
          <Slider value={s.liveZoomSpeed || 1} min={0.25} max={3} step={0.25} onChange={(v) => saveSettings({ liveZoomSpeed: v })} />
        </Field>
        <Field label={t('fx.liveZoom.wheel')}>
          <Select value={s.liveZoomWheelModifier || 'alt+shift'} options={[{ value: 'alt+shift', label: 'Alt + Shift' }, { value: 'ctrl+shift', label: 'Ctrl + Shift' }]} onChange={(v) => saveSettings({ liveZoomWheelModifier: v })} />
        </Field>
        <FlagField label={t('fx.liveZoom.recording')} setting="liveZoomAllowRecording" values={s} save={saveSettings} />
        <FlagField label={t('fx.liveZoom.autoArm')} setting="liveZoomAutoArm" values={s} save={saveSettings} />
      </Section>
      <Section title={t('fx.fluid')}>
        <Field label={t('fx.fluid.on')}>
          <Toggle id="fluid-on" checked={fluid} onChange={act((on) => (on ? ov.startFluidDesktop(s.fluidScene || 'ripple') : ov.stopFluidDesktop()))} label={t('fx.fluid.on')} />
        </Field>
        <Field label={t('fx.fluid.scene')} hint={t('fx.fluid.scene.hint')}>
          <Select value={s.fluidScene || 'ripple'} options={[{ value: 'ripple', label: t('fx.fluid.ripple') }, { value: 'speedboat', label: t('fx.fluid.speedboat') }]} onChange={(v) => saveSettings({ fluidScene: v })} />
        </Field>
        <Field label={t('fx.fluid.perf')}>
          <Select
            value={s.fluidPerf || 'balanced'}
            options={['quality', 'balanced', 'saver'].map((m) => ({ value: m, label: t(`fx.fluid.${m}`) }))}
            onChange={act(async (v) => {
              await ov.setFluidDesktopPerf(v);
              await saveSettings({ fluidPerf: v });
            })}
          />
        </Field>
      </Section>
    </>
  );
}

function Panel() {
  const live = useLiveSetting();
  const fx = effectSettings(settings.value);
  // A size an earlier version saved as a scale is saved again in pixels, as recordings read it.
  useEffect(() => {
    const px = scaleAsPixels(settings.value.cursorSize);
    if (px !== null) saveSettings({ cursorSize: px }).catch(() => {});
  }, [settings.value.cursorSize]);
  const file = useRef(null);
  const pickImage = async (f) => {
    try {
      const url = await new Promise((resolve, reject) => {
        const r = new FileReader();
        r.onload = () => resolve(r.result);
        r.onerror = () => reject(r.error);
        r.readAsDataURL(f);
      });
      await saveEffectAsset(url);
      await saveSettings({ cursorEffectImage: url });
    } catch (e) {
      toastError(e);
    }
  };
  const keepWithScheme = async () => {
    try {
      const id = await getActiveSchemeId();
      if (!id) return toast(t('fx.noScheme'));
      const effects = Object.fromEntries(EFFECT_KEYS.map((k) => [k, fx[k]]));
      await updateSchemeEffects(id, effects);
      toast(t('fx.keptWithScheme'), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };
  const options = (list, prefix) => list.map((v) => ({ value: v, label: t(`${prefix}.${v}`) }));
  return (
    <>
      <Section
        title={t('fx.cursor')}
        actions={
          <Button icon={Save} onClick={keepWithScheme}>
            {t('fx.keepWithScheme')}
          </Button>
        }
      >
        <Field label={t('fx.colour')}>
          <input type="color" id="fx-colour" value={fx.cursorColor} onInput={(e) => live({ cursorColor: e.currentTarget.value })} />
        </Field>
        <Field label={t('fx.size')}>
          <Slider value={fx.cursorSize} min={NUMBERS.cursorSize[0]} max={NUMBERS.cursorSize[1]} step={2} onChange={(v) => live({ cursorSize: v })} format={(v) => `${v} px`} data-ui-id="fx.size" />
        </Field>
        <Field label={t('fx.opacity')}>
          <Slider value={fx.cursorOpacity} min={0} max={1} step={0.05} onChange={(v) => live({ cursorOpacity: v })} format={(v) => `${Math.round(v * 100)} %`} />
        </Field>
        <Field label={t('fx.click')}>
          <Select id="fx-click" value={fx.clickEffectStyle} options={options(CLICK_STYLES, 'fx.click')} onChange={(v) => live({ clickEffectStyle: v })} />
        </Field>
      </Section>
      <Section title={t('fx.glowTrail')}>
        <Field label={t('fx.glow')}>
          <Toggle checked={fx.cursorGlowEnabled} onChange={(v) => live({ cursorGlowEnabled: v })} label={t('fx.glow')} />
        </Field>
        <Field label={t('fx.glow.colour')}>
          <input type="color" value={fx.cursorGlowColor} onInput={(e) => live({ cursorGlowColor: e.currentTarget.value })} />
        </Field>
        <Field label={t('fx.glow.size')}>
          <Slider value={fx.cursorGlowSize} min={4} max={96} onChange={(v) => live({ cursorGlowSize: v })} format={(v) => `${v} px`} />
        </Field>
        <Field label={t('fx.trail')}>
          <Toggle id="fx-trail" checked={fx.trailEnabled} onChange={(v) => live({ trailEnabled: v })} label={t('fx.trail')} />
        </Field>
        <Field label={t('fx.trail.style')}>
          <Select value={fx.trailStyle} options={options(TRAIL_STYLES, 'fx.trail')} onChange={(v) => live({ trailStyle: v })} data-ui-id="fx.trail.style" />
        </Field>
        <Field label={t('fx.trail.length')}>
          <Slider value={fx.trailLength} min={NUMBERS.trailLength[0]} max={NUMBERS.trailLength[1]} onChange={(v) => live({ trailLength: v })} data-ui-id="fx.trail.length" />
        </Field>
        <Field label={t('fx.trail.opacity')}>
          <Slider value={fx.trailOpacity} min={NUMBERS.trailOpacity[0]} max={NUMBERS.trailOpacity[1]} step={0.05} onChange={(v) => live({ trailOpacity: v })} format={(v) => `${Math.round(v * 100)} %`} />
        </Field>
        <Field label={t('fx.trail.particle')}>
          <Slider value={fx.trailParticleSize} min={NUMBERS.trailParticleSize[0]} max={NUMBERS.trailParticleSize[1]} onChange={(v) => live({ trailParticleSize: v })} format={(v) => `${v} px`} data-ui-id="fx.trail.particle" />
        </Field>
      </Section>
      <Section title={t('fx.idle')}>
        <Field label={t('fx.idle.preset')}>
          <Select value={fx.cursorIdleAnimation} options={options(IDLE_PRESETS, 'fx.idle')} onChange={(v) => live({ cursorIdleAnimation: v })} />
        </Field>
        <Field label={t('fx.idle.delay')}>
          <Slider value={fx.cursorIdleDelayMs} min={200} max={10000} step={100} onChange={(v) => live({ cursorIdleDelayMs: v })} format={(v) => `${(v / 1000).toFixed(1)} s`} />
        </Field>
        <Field label={t('fx.sprite')} hint={t('fx.sprite.hint')}>
          <span class="row">
            <input ref={file} type="file" hidden accept="image/png,image/gif,image/webp" onChange={(e) => e.currentTarget.files[0] && pickImage(e.currentTarget.files[0])} />
            <Button icon={Image} onClick={() => file.current.click()}>
              {t('fx.sprite.pick')}
            </Button>
            {fx.cursorEffectImage ? <Button onClick={() => saveSettings({ cursorEffectImage: '' })}>{t('fx.sprite.clear')}</Button> : null}
            <AssetImage src={fx.cursorEffectImage} />
          </span>
        </Field>
        <Field label={t('fx.keys')} hint={t('fx.keys.hint')}>
          <Toggle checked={settings.value.keyDisplayEnabled === true} onChange={(v) => saveSettings({ keyDisplayEnabled: v })} label={t('fx.keys')} data-ui-id="fx.keys" />
        </Field>
      </Section>
      <Overlay />
      <BroadcastFeed />
    </>
  );
}

export default { id: 'effects', order: 50, label: 'tab.effects', icon: Sparkles, keys: ['effects', 'vfx'], Panel };
