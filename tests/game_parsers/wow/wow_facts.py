#!/usr/bin/env python3
"""Counts, from the raw lines of a WoW combat log, the facts the parser should write for
a recording that covers the whole log: prints one `key value` line each.

    wow_facts.py LOG YEAR

YEAR completes dates written without a year. Times are read as UTC.
"""
import datetime
import os
import sys

SPECS = {62, 63, 64, 65, 66, 70, 71, 72, 73, 102, 103, 104, 105, 250, 251, 252, 253, 254, 255, 256, 257, 258,
         259, 260, 261, 262, 263, 264, 265, 266, 267, 268, 269, 270, 577, 581, 1467, 1468, 1473}


def stamp(date, time, year):
    parts = date.split('/')
    if len(parts) == 2:
        parts.append(str(year))
    m, d, y = (int(p) for p in parts)
    hms, _, frac = time.partition('.')
    h, mi, s = (int(p) for p in hms.split(':'))
    ms = int((frac[:3] + '000')[:3]) if frac else 0
    dt = datetime.datetime(y, m, d, h, mi, s, tzinfo=datetime.timezone.utc)
    return int(dt.timestamp()) * 1000 + ms


def fields(rest):
    out, cur, quoted = [], '', False
    for ch in rest:
        if ch == '"':
            quoted = not quoted
            cur += ch
        elif ch == ',' and not quoted:
            out.append(cur)
            cur = ''
        else:
            cur += ch
    out.append(cur)
    return out


lines = []
for raw in open(sys.argv[1], encoding='utf-8', newline=''):
    raw = raw.rstrip('\n').rstrip('\r').strip()
    p = raw.split(None, 2)
    if len(p) < 3:
        continue
    try:
        t = stamp(p[0], p[1], int(sys.argv[2]))
    except ValueError:
        continue
    f = fields(p[2].strip())
    if len(f) >= 2:
        lines.append((t, f))

base = min(t for t, _ in lines)
end = max(t for t, _ in lines)
player_guid, player = None, None
for t, f in lines:
    if len(f) > 3 and f[1].startswith('Player-') and int(f[3], 16) & 0x1 and f[0] != 'COMBATANT_INFO':
        player_guid, player = f[1], f[2].strip('"')
        break
names = {}
for t, f in lines:
    if f[0] in ('COMBATANT_INFO', 'ZONE_CHANGE', 'MAP_CHANGE', 'COMBAT_LOG_VERSION', 'EMOTE', 'ENCOUNTER_START',
                'ENCOUNTER_END'):
        continue
    for g, n in ((1, 2), (5, 6)):
        if len(f) > n and f[g].startswith('Player-') and f[n].strip('"') and f[g] not in names:
            names[f[g]] = f[n].strip('"')

deaths = sum(1 for t, f in lines if f[0] == 'UNIT_DIED' and len(f) > 5 and f[5] == player_guid)
kills, recent = [], []
for t, f in lines:
    if f[0] == 'PARTY_KILL' and f[1] == player_guid:
        recent = [k for k in recent if t - k <= 8000]
        kills.append([80, 90, 95, 98, 100][min(len(recent), 4)])
        recent.append(t)
zone, zone_events = None, 0
for t, f in lines:
    if f[0] == 'ZONE_CHANGE':
        name = f[2].strip('"') if len(f) > 2 else ''
        if name != zone:
            zone_events += 1
            zone = name
boss_start = sum(1 for t, f in lines if f[0] == 'ENCOUNTER_START')
boss_end = sum(1 for t, f in lines if f[0] == 'ENCOUNTER_END')

batches = []
for t, f in lines:
    if f[0] != 'COMBATANT_INFO' or not f[1].strip().startswith('Player-'):
        continue
    faction = int(f[2]) if len(f) > 2 and f[2].strip().isdigit() and int(f[2]) <= 255 else 2
    spec = int(f[24]) if len(f) > 24 and f[24].strip().isdigit() else 0
    rec = (f[1].strip(), faction, spec)
    if batches and t - batches[-1][0] <= 2000:
        batches[-1][1].append(rec)
    else:
        batches.append((t, [rec]))
roster = {'opp': 0, 'mates': 0, 'spec': 0, 'unsorted': 0}
for _, recs in batches:
    me = next((r for r in recs if r[0] == player_guid), None)
    if me is None:
        roster['unsorted'] += 1
        continue
    roster['opp'] += any(r[1] != me[1] for r in recs)
    roster['mates'] += any(r[1] == me[1] and r[0] != player_guid for r in recs)
    roster['spec'] += me[2] in SPECS

# Crowd control with diminishing returns and repeated cooldowns, from the built-in table.
table = os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../src/game_parsers/wow/spell_table_data.inc')
dr_of, zh_of, cd_of = {}, {}, {}
for row in open(table, encoding='utf-8').read().split('\n')[3:]:
    c = row.split('\t')
    if len(c) < 8 or not c[0].strip().isdigit():
        continue
    sid = int(c[0])
    dr_of[sid] = [w for w in c[5].split('|') if w]
    zh_of[sid] = c[1]
    try:
        cd_of[sid] = float(c[3])
    except ValueError:
        cd_of[sid] = 0.0


def spell_id(f):
    v = f[9].strip() if len(f) > 9 else ''
    return int(v) if v.isdigit() else 0


cc_dr = 0
cd_seen, cd_gap = set(), 0
for t, f in lines:
    if f[0] in ('SPELL_AURA_APPLIED', 'SPELL_AURA_REFRESH') and len(f) > 6 and f[5].startswith('Player-'):
        if (f[1] == player_guid) != (f[5] == player_guid):
            cc_dr += len(dr_of.get(spell_id(f), []))
    if f[0] == 'SPELL_CAST_SUCCESS' and f[1].startswith('Player-') and cd_of.get(spell_id(f), 0) >= 20:
        key = (f[1], zh_of[spell_id(f)])
        cd_gap += key in cd_seen
        cd_seen.add(key)

print('base', base)
print('duration', end - base)
print('last', lines[-1][0])
print('player', player)
print('deaths', deaths)
print('kills', ' '.join(str(k) for k in kills) or '-')
print('zones', zone_events)
print('boss_start', boss_start)
print('boss_end', boss_end)
print('cc_dr', cc_dr)
print('cd_gap', cd_gap)
for k, v in roster.items():
    print('roster_' + k, v)
