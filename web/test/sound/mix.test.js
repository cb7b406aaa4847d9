import { test } from 'node:test';
import assert from 'node:assert/strict';
import { duckEnvelope, silenceRanges, voiceTrackOf } from '../../src/lib/sound/mix.js';
import { openProject, exportOf, near } from '../panels/fixture.js';

test('music bed, voice-over takes and effect cues reach the export on the edited film', () => {
  const m = openProject(60);
  m.apply([{ op: 'del_range', start: 10, end: 20 }]);
  m.apply([
    { op: 'set_bed', path: '/music/bed.mp3', volume: 0.25, duck: true },
    { op: 'add_voice_clip', path: '/rec/vo_1.wav', t: 25, dur: 4, gain: 1 },
    { op: 'add_sfx', kind: 'whoosh', t: 30 },
    { op: 'set_mix', micVolume: 1.5, muteOriginal: false },
  ]);
  const a = exportOf(m);
  assert.equal(a.bgmPath, '/music/bed.mp3');
  assert.equal(a.bgmVolume, 0.25);
  assert.equal(a.bgmDuck, true);
  assert.deepEqual([a.bgmFadeIn, a.bgmFadeOut], [2, 3]);
  // 25 s of the recording is 15 s into the film once 10–20 s are cut
  assert.deepEqual(a.voiceoverClips, [['/rec/vo_1.wav', 15, 0, 4, 1]]);
  // 0 dB is the effect at its own level: a factor of 1 (a factor of 0 would play nothing).
  assert.deepEqual(a.sfxCues, [{ kind: 'whoosh', variant: 0, film: 20, gain: 1 }]);
  m.apply([{ op: 'add_sfx', kind: 'pop', t: 40, gain: -6 }]);
  near(exportOf(m).sfxCues[1].gain, 0.501, 'a cue 6 dB down');
  assert.equal(a.trackMicVolume, 1.5);
  assert.equal(a.muteOriginal, undefined);
  m.apply([{ op: 'set_bed', remove: true }]);
  assert.equal(exportOf(m).bgmPath, undefined);
});

test("the recording's ducking under a voice reaches the export when the mix changes it", () => {
  const m = openProject(60);
  m.apply([{ op: 'add_voice_clip', path: '/rec/vo_1.wav', t: 5, dur: 4, gain: 1 }]);
  assert.equal(exportOf(m).voiceDuckDb, undefined, 'the export ducks by its own 12 dB');
  m.apply([{ op: 'set_mix', voiceDuck: 20 }]);
  assert.equal(exportOf(m).voiceDuckDb, 20);
  m.apply([{ op: 'set_mix', voiceDuck: 0 }]);
  assert.equal(exportOf(m).voiceDuckDb, 0, 'not ducked');
  m.apply([{ op: 'set_mix', voiceDuck: 90 }]);
  assert.equal(exportOf(m).voiceDuckDb, 40);
});

test('sound ops refuse what the mix cannot take', () => {
  const m = openProject(60);
  const r = m.apply([
    { op: 'set_bed', volume: 0.5 },
    { op: 'set_mix', loudness: true },
    { op: 'set_mix', micVolume: 'loud' },
    { op: 'add_sfx', kind: 'trumpet', t: 1 },
    { op: 'add_voice_clip', path: '/a.wav', t: 1, dur: 0 },
    { op: 'del_voice_clip', id: 'vo9' },
  ]);
  assert.equal(r.applied.length, 0);
  assert.equal(r.rejected.length, 6);
  const c = m.apply([{ op: 'set_mix', sysVolume: 9 }]);
  assert.equal(c.applied[0].sysVolume, 2);
});

test('the ducking envelope dips under speech, joins close phrases and fades at the ends', () => {
  const env = duckEnvelope({ duration: 20, level: 0.4, duck: 0.5, voice: [[5, 7], [7.3, 9], [15, 16]], attack: 0.1, release: 0.5, fadeIn: 2, fadeOut: 2 });
  const at = (t) => {
    for (let i = 1; i < env.length; i++) {
      const [t0, v0] = env[i - 1];
      const [t1, v1] = env[i];
      if (t >= t0 && t <= t1) return t1 > t0 ? v0 + ((v1 - v0) * (t - t0)) / (t1 - t0) : v1;
    }
    return env[env.length - 1][1];
  };
  near(at(0), 0, 'fade in starts silent');
  near(at(3), 0.4, 'full level between phrases');
  near(at(6), 0.2, 'ducked under speech');
  near(at(7.15), 0.2, 'the 0.3 s pause stays ducked');
  near(at(12), 0.4, 'back up');
  near(at(15.5), 0.2, 'second phrase');
  near(at(20), 0, 'faded out');
  assert.ok(env.every((p, i) => i === 0 || p[0] >= env[i - 1][0]), 'in time order');
  assert.deepEqual(duckEnvelope({ duration: 0 }), []);
});

test('silence from the detector reads in both shapes', () => {
  assert.deepEqual(silenceRanges([[1, 2], { start: 3, end: 4.5 }, [5, 5], null, { start: 'x' }]), [[1, 2], [3, 4.5]]);
});

test('the music envelope gives way where the recording itself is loud', async () => {
  const { loudRanges } = await import('../../src/lib/sound/mix.js');
  // 10 s in 100 buckets: quiet, loud from 2 to 4 s (with one quiet bucket inside), quiet.
  const rms = Array.from({ length: 100 }, (_, i) => (i >= 20 && i < 40 && i !== 30 ? 0.2 : 0.005));
  const loud = loudRanges({ rms, span: 10, start: 0 });
  assert.equal(loud.length, 1);
  assert.ok(Math.abs(loud[0][0] - 2) < 1e-9 && Math.abs(loud[0][1] - 4) < 1e-9, JSON.stringify(loud));
  const env = duckEnvelope({ duration: 10, level: 0.4, duck: 0.35, voice: loud });
  const at = (t) => env.reduce((v, [x, g]) => (x <= t ? g : v), null);
  assert.ok(Math.abs(at(3) - 0.14) < 1e-9, `ducked to ${at(3)}`);
  assert.equal(at(8), 0.4);
  assert.deepEqual(loudRanges({ rms: [], span: 0 }), []);
  // Short beeps a second apart are no speech: the music stays up around them.
  const beeps = Array.from({ length: 100 }, (_, i) => (i % 10 === 0 ? 0.5 : 0.005));
  assert.deepEqual(loudRanges({ rms: beeps, span: 10, start: 0 }), []);
});

test('loudness matching finds the narration takes as well as the voice-over takes, all or by id', async () => {
  const { matchLoudness } = await import('../../src/lib/sound/mix.js');
  const { installNarration } = await import('../../src/lib/director/narration-model.js');
  const { coreRegistry } = await import('../../src/lib/edit-model/core.js');
  const { createEditModel } = await import('../../src/lib/edit-model/model.js');
  const { createProject } = await import('../../src/lib/edit-model/document.js');
  const { installSoundParts } = await import('../../src/lib/sound/mix.js');
  const registry = coreRegistry();
  installSoundParts(registry);
  installNarration(registry);
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/rec/demo.mp4', duration: 60 }) });
  m.apply([{ op: 'set_narration', lines: [
    { id: 'n10', tStart: 2, tEnd: 5, text: 'One.', take: { path: '/rec/n10.wav', duration: 2.8, lufs: -57.1 } },
    { id: 'n11', tStart: 8, tEnd: 11, text: 'Two.', take: { path: '/rec/n11.wav', duration: 1.2, lufs: -49.4 } },
    { id: 'n12', tStart: 20, tEnd: 23, text: 'Three.' },
  ] }]);
  // The normaliser as the program answers it: a levelled copy beside the take and the two readings.
  const calls = [];
  const normalize = async (path) => {
    calls.push(path);
    return { path: path.replace('.wav', '_norm.wav'), duration: 2, inputLufs: path.includes('n10') ? -57.1 : -49.4, outputLufs: -16.1 };
  };
  const one = await matchLoudness(m, ['n11'], normalize);
  assert.deepEqual(calls, ['/rec/n11.wav']);
  assert.deepEqual(one.clips, [{ id: 'n11', before: -49.4, after: -16.1, path: '/rec/n11_norm.wav' }]);
  const n11 = m.doc.narration.lines.find((l) => l.id === 'n11').take;
  assert.deepEqual([n11.path, n11.lufs, n11.duration], ['/rec/n11_norm.wav', -16.1, 1.2], 'the levelled file and its measured level, the take as long as before');

  m.apply([{ op: 'add_voice_clip', path: '/rec/mic.wav', t: 30, dur: 4, gain: 1 }]);
  calls.length = 0;
  const all = await matchLoudness(m, null, normalize);
  assert.deepEqual(calls.sort(), ['/rec/mic.wav', '/rec/n10.wav', '/rec/n11_norm.wav']);
  assert.equal(all.clips.length, 3);
  assert.deepEqual((await matchLoudness(m, ['nope'], normalize)).clips, []);
  // A take the normaliser refuses is named with its reason; the rest are still matched.
  const refusing = async (path) => {
    if (path.includes('n10')) throw new Error('take is (near) silent: -57.1 LUFS, not boosting noise');
    return normalize(path);
  };
  const mixed = await matchLoudness(m, null, refusing);
  assert.deepEqual(mixed.clips.find((c) => c.id === 'n10'), { id: 'n10', before: -16.1, after: null, path: '/rec/n10_norm.wav', error: 'take is (near) silent: -57.1 LUFS, not boosting noise' });
  assert.equal(mixed.clips.filter((c) => c.after === -16.1).length, 2);
});

test('"Even out the loudness" reaches the export whichever way it is set', () => {
  // The export levels the sound when the flag is left out, so off must be said.
  const cases = [
    ['a new project (off)', [], false],
    ['a music bed at 0.3, off', [{ op: 'set_bed', path: '/music/bed.mp3', volume: 0.3 }], false],
    ['turned on', [{ op: 'set_mix', loudnessNorm: true }], true],
    ['turned on, then off again', [{ op: 'set_mix', loudnessNorm: true }, { op: 'set_mix', loudnessNorm: false }], false],
  ];
  for (const [name, ops, want] of cases) {
    const m = openProject(30);
    if (ops.length) m.apply(ops);
    const a = exportOf(m);
    assert.ok('loudnessNorm' in a, `${name}: sent`);
    assert.equal(a.loudnessNorm, want, name);
  }
});

test('an agent lays takes on a voice track the project has or the next one, and is told the range otherwise', () => {
  const empty = openProject(60);
  const two = openProject(60);
  two.apply([
    { op: 'add_voice_clip', path: '/rec/a.wav', t: 1, dur: 2 },
    { op: 'add_voice_clip', path: '/rec/b.wav', t: 5, dur: 2, track: 2 },
  ]);
  const cases = [
    // [project, track, the track taken or the range refused]
    [empty, undefined, 1],
    [empty, null, 1],
    [empty, 1, 1],
    [empty, 2, 2],
    [empty, 3, 'from 1 to 2'],
    [two, 3, 3],
    [two, 2, 2],
    [two, 4, 'from 1 to 3'],
    [two, 999, 'from 1 to 3'],
    [two, 0, 'from 1 to 3'],
    [two, -3, 'from 1 to 3'],
    [two, 2.5, 'from 1 to 3'],
    [two, 'abc', 'from 1 to 3'],
    [two, '2', 'from 1 to 3'],
    [two, NaN, 'from 1 to 3'],
    [two, true, 'from 1 to 3'],
  ];
  for (const [m, track, want] of cases) {
    const what = `${m === empty ? 'empty' : 'two tracks'}, track ${JSON.stringify(track)}`;
    if (typeof want === 'number') assert.equal(voiceTrackOf(m.doc, track, 'dub_subtitles'), want, what);
    else assert.throws(() => voiceTrackOf(m.doc, track, 'dub_subtitles'), { message: `dub_subtitles: track is a whole number ${want}` }, what);
  }
});
