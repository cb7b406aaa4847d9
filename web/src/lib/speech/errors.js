// The speech engines' error texts as the person reads them: the back end's English texts
// mapped to a strings key that says what failed and how to mend it, with the parts of the
// text it needs. No DOM: the kit's error display translates the key.

// [pattern, key, params of the match]; the first that matches wins.
const RULES = [
  [/^qwen tts engine not ready/, 'kit.speech.noQwen'],
  [/^the high-quality voice is not ready/, 'kit.speech.noHq'],
  [/^base model not ready/, 'kit.speech.noBase'],
  [/^tts engine not ready/, 'kit.speech.noVoice'],
  [/^tts spawn failed: (.*)/s, 'kit.speech.voiceFailed', (m) => ({ why: m[1] })],
  [/^tts failed: (.*)/s, 'kit.speech.voiceFailed', (m) => ({ why: m[1] })],
  [/^whisper-cli not found/, 'kit.speech.noRecogniser'],
  [/^model not downloaded: (.*)/, 'kit.speech.noModel', (m) => ({ file: m[1] })],
  [/^NO_AUDIO_TRACK:/, 'kit.speech.noAudio'],
  [/^whisper failed: .*knows English only/s, 'kit.speech.englishOnly'],
  [/^whisper failed: (.*)/s, 'kit.speech.recogniserFailed', (m) => ({ why: m[1] })],
];

// "… (all 5 lines failed)": every line of a voicing failed the same way.
const ALL_FAILED = /\s*\(all (\d+) lines failed\)\s*$/;

// {key, params, allLines} for a speech engine's error text, or null when the text is
// another's. A command's name before the text ("director_voice_narration: …") is read past.
export function speechError(text) {
  const whole = String(text ?? '').trim();
  const bare = /^[a-z][a-z0-9_]*: (.*)$/s.exec(whole);
  return (bare && readSpeechError(bare[1])) || readSpeechError(whole);
}

function readSpeechError(text) {
  let s = text;
  const all = ALL_FAILED.exec(s);
  if (all) s = s.slice(0, all.index).trim();
  for (const [re, key, params] of RULES) {
    const m = re.exec(s);
    if (m) return { key, params: { ...(params ? params(m) : {}), ...(all ? { lines: Number(all[1]) } : {}) }, allLines: all ? Number(all[1]) : null };
  }
  return null;
}

// The text without the count of failed lines a voicing adds to it: what one line shows.
export const withoutLineCount = (text) => String(text ?? '').replace(ALL_FAILED, '').trim();
