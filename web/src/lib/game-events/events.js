// Game events on the timeline: the WoW review's moments (kills, deaths, loot, quests) at
// recording seconds, scored 0–100, with the filter `get_timeline` applies.
export const KINDS = ['kill', 'death', 'loot', 'quest', 'cc', 'other'];
export const GAME_TYPES = ['wow', 'cs2', 'dota2', 'minecraft', 'poe', 'lol', 'ffxiv', 'hearthstone'];

function kindOf(e) {
  const k = String(e.kind || e.type || e.event || '').toLowerCase();
  if (/kill/.test(k)) return 'kill';
  if (/death|died|dead/.test(k)) return 'death';
  if (/loot|item/.test(k)) return 'loot';
  if (/quest/.test(k)) return 'quest';
  if (/cc|stun|crowd|fear|poly/.test(k)) return 'cc';
  return 'other';
}

// Events from a review: whatever lists of timed moments it holds ({t|time|videoSec|ms}).
// Times in milliseconds (`ms`, `videoMs`) become seconds; events outside the recording go.
export function eventsFromReview(review, duration = Infinity) {
  if (!review || typeof review !== 'object') return [];
  const lists = [];
  for (const [name, v] of Object.entries(review)) if (Array.isArray(v) && v.some((x) => x && typeof x === 'object')) lists.push([name, v]);
  const out = [];
  for (const [name, list] of lists) {
    for (const e of list) {
      if (!e || typeof e !== 'object') continue;
      const t = e.t ?? e.time ?? e.videoSec ?? (e.videoMs != null ? e.videoMs / 1000 : e.ms != null ? e.ms / 1000 : undefined);
      const sec = Number(t);
      if (!Number.isFinite(sec) || sec < 0 || sec > duration) continue;
      const kind = kindOf({ kind: e.kind || e.type || name });
      out.push({
        t: Math.round(sec * 1000) / 1000,
        kind,
        label: String(e.label || e.name || e.text || e.spell || e.target || kind),
        score: Math.max(0, Math.min(100, Number(e.score ?? (kind === 'kill' || kind === 'death' ? 100 : 50)))),
        isOpponent: e.isOpponent === true,
      });
    }
  }
  return out.sort((a, b) => a.t - b.t);
}

// What the track shows at a score threshold: kills and deaths always.
export const visibleEvents = (events, minScore = 40) => events.filter((e) => e.kind === 'kill' || e.kind === 'death' || e.score >= minScore);
