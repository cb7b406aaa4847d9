// The speech engines' error texts read into what the person is told.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { speechError } from '../../src/lib/speech/errors.js';
import kit from '../../src/kit/strings.js';

test('each engine failure names its fix; the Chinese count of a failed voicing is read, not shown', () => {
  const cases = [
    ['tts engine not ready', 'kit.speech.noVoice', {}, null],
    ['tts engine not ready (all 5 lines failed)', 'kit.speech.noVoice', { lines: 5 }, 5],
    ['director_voice_narration: tts engine not ready (all 2 lines failed)', 'kit.speech.noVoice', { lines: 2 }, 2],
    ['qwen tts engine not ready (download the Chinese voice pack first)', 'kit.speech.noQwen', {}, null],
    ['the high-quality voice is not ready (download the high-quality voice pack first)', 'kit.speech.noHq', {}, null],
    ['tts failed: Error: espeak-ng is not installed', 'kit.speech.voiceFailed', { why: 'Error: espeak-ng is not installed' }, null],
    ['whisper-cli not found', 'kit.speech.noRecogniser', {}, null],
    ['model not downloaded: ggml-small.bin', 'kit.speech.noModel', { file: 'ggml-small.bin' }, null],
    ['NO_AUDIO_TRACK: 这段素材本身没有音轨 (no audio track)', 'kit.speech.noAudio', {}, null],
    ["whisper failed: error: the basic recogniser knows English only, not 'zh'", 'kit.speech.englishOnly', {}, null],
    ['whisper failed: boom | bang', 'kit.speech.recogniserFailed', { why: 'boom | bang' }, null],
  ];
  for (const [text, key, params, all] of cases) {
    const got = speechError(text);
    assert.deepEqual(got, { key, params, allLines: all }, text);
    for (const lang of ['en', 'zh']) assert.ok(kit[lang][key], `${lang} ${key}`);
  }
  for (const other of ['cancelled', 'ffmpeg not found', 'the model wrote no narration lines']) assert.equal(speechError(other), null, other);
});
