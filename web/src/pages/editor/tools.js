// The editor's tools beyond the edit model's own: silence cutting, the cut review, the
// privacy scan over the kept footage, the narrator's persona. The panels and the
// director define the tools of their issues (narration, dubbing, the film check, motion
// cards) in the same table; until one is installed, its tool says what it needs.
import * as cmd from '../../kit/commands/editor.js';
import { settings } from '../../kit/settings.js';
import { keptOf } from '../../lib/edit-model/core.js';
import { reviewCut, silenceCuts } from '../../lib/edit-model/review.js';
import { describeTimeline } from '../../lib/edit-model/timeline-view.js';
import { privacyScan } from '../../kit/commands/privacy.js';
import * as tool from '../../kit/mcp-tools.js';

const NEEDS = {
  [tool.check_film]: 'the film check',
  [tool.auto_fix]: 'the film check',
  [tool.dub_subtitles]: 'the captions and voice panel',
  [tool.draft_narration]: 'the AI director',
  [tool.refit_narration]: 'the AI director',
  [tool.voice_narration]: 'the AI director',
  [tool.auto_chapters]: 'the AI director',
  [tool.match_loudness]: 'the sound panel',
  [tool.add_motion_card]: 'the cards panel',
};

export function defineTimelineTools(table, { getModel, services }) {
  const need = () => {
    const m = getModel();
    if (!m) throw new Error('No recording is open in the Velkaro editor.');
    return m;
  };

  for (const [name, part] of Object.entries(NEEDS)) {
    table.define(name, () => {
      throw new Error(`${name} is carried out by ${part}, which is not installed in this editor build. The timeline tools (get_timeline, apply_ops, cut_silence, review_cut) work.`);
    });
  }

  table.define(tool.cut_silence, async (args) => {
    const m = need();
    const noiseDb = Number.isFinite(Number(args.noiseDb)) ? Number(args.noiseDb) : -32;
    const minDurSec = Number.isFinite(Number(args.minDurSec)) ? Math.max(0.2, Number(args.minDurSec)) : 0.8;
    const found = await cmd.detectSilence(m.doc.sourcePath, noiseDb, minDurSec);
    const ranges = (Array.isArray(found) ? found : []).map((r) => (Array.isArray(r) ? [Number(r[0]), Number(r[1])] : [Number(r.start), Number(r.end)]));
    const cuts = silenceCuts(ranges, keptOf(m.doc));
    if (args.detectOnly === true || !cuts.length) return { ranges, cuts, removedSec: 0, detectOnly: args.detectOnly === true };
    const before = describeTimeline(m).keptSec;
    if (cuts.reduce((sum, [s, e]) => sum + e - s, 0) >= before - 1e-6) {
      return { ranges, cuts: [], removedSec: 0, note: 'All of the kept footage is silent at this threshold, so nothing was cut. Lower noiseDb to count only true silence.' };
    }
    const r = m.apply(cuts.map(([start, end]) => ({ op: 'del_range', start, end })), { label: 'Cut silence' });
    const after = describeTimeline(m).keptSec;
    return { ranges, cuts, applied: r.applied.length, removedSec: Math.round((before - after) * 1000) / 1000, projectToken: m.token };
  }, { writes: true });

  table.define(tool.review_cut, (args) => {
    const m = need();
    // The gate is [min, max]: a minimum past its maximum would call every film too short and too long.
    const gate = args.targetDurationSec;
    if (Array.isArray(gate) && gate.length === 2 && Number(gate[0]) > Number(gate[1])) {
      throw new Error(`review_cut: "targetDurationSec" is [min, max] with min at most max (got [${gate.join(', ')}]).`);
    }
    return reviewCut(m.doc, m.map(), {
      deliveryLanguage: args.deliveryLanguage,
      targetDurationSec: args.targetDurationSec,
      requireCaptions: args.requireCaptions === true,
      requireVoiceover: args.requireVoiceover === true,
      voiceTakes: services.voiceTakes?.() || [],
    });
  });

  table.define(tool.privacy_scan, async () => {
    const m = need();
    const findings = await privacyScan(m.doc.sourcePath, keptOf(m.doc));
    return { findings: Array.isArray(findings) ? findings : [], note: 'Times are source seconds; cover a finding with add_redact or cut it with del_range.' };
  });

  table.define(tool.get_persona, () => {
    const doc = settings.value || {};
    const roster = Array.isArray(doc.personaRoster) ? doc.personaRoster : [];
    const active = roster.find((p) => p && p.id === doc.activePersona) || null;
    if (!active) return { name: null, persona: '', roster: roster.map((p) => p && p.name).filter(Boolean), note: 'No narrator character is chosen.' };
    return { name: active.name, persona: active.persona || '', roster: roster.filter((p) => p !== active).map((p) => p.name) };
  });
}
