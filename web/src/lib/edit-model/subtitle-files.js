// SubRip (.srt) and WebVTT (.vtt) text to cues {start, end, text} in seconds.
import { PROJECT_LIMITS } from './limits.js';

const TIME = /(?:(\d+):)?(\d{1,2}):(\d{2})[.,](\d{1,3})/;

function seconds(stamp) {
  const m = TIME.exec(stamp);
  if (!m) return NaN;
  const [, h, mi, s, frac] = m;
  return (Number(h) || 0) * 3600 + Number(mi) * 60 + Number(s) + Number(frac.padEnd(3, '0')) / 1000;
}

export function parseSubtitles(text) {
  const cues = [];
  const blocks = String(text || '').replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n').split(/\n{2,}/);
  for (const block of blocks) {
    const lines = block.split('\n').filter((l) => l.trim() !== '');
    const at = lines.findIndex((l) => l.includes('-->'));
    if (at < 0) continue;
    const [a, b] = lines[at].split('-->');
    const start = seconds(a);
    const end = seconds(b);
    const body = lines.slice(at + 1).join('\n').replace(/<[^>]+>/g, '').trim();
    if (Number.isFinite(start) && Number.isFinite(end) && end > start && body) cues.push({ start, end, text: body });
  }
  // More cues than a project holds is refused whole, not imported in part.
  if (cues.length > PROJECT_LIMITS.subtitles) {
    throw new Error(`TOO_LARGE: the subtitle file holds ${cues.length} subtitles, over the limit of ${PROJECT_LIMITS.subtitles}`);
  }
  return cues.sort((x, y) => x.start - y.start);
}
