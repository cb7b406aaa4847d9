// Battleground flags and orbs: the player's captures, returns and openings, flag and orb
// auras on the player and on other players (with the faction votes they imply), hostile
// flag openings; after the pass, what each lost flag meant, the flags carried when the
// recording began and the openings the player interrupted.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"

namespace velkaro::game_parsers::wow {
namespace {

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

bool has_opening_word(std::string_view l) {
    for (std::string_view w : {"opening", "打开", "interact", "交互", "pvp flag", "突袭"}) {
        if (contains(l, w)) return true;
    }
    return false;
}

bool is_capture_or_return(std::string_view l) {
    if (contains(l, "capture flag") || contains(l, "return flag")) return true;
    return (contains(l, "运回") || contains(l, "夺回") || contains(l, "送回")) && (contains(l, "flag") || contains(l, "旗"));
}

bool is_orb(std::string_view l) { return contains(l, "orb of power") || contains(l, "能量球") || contains(l, "orb of"); }

void push_flag(WowParseContext& ctx, std::uint64_t t, std::string text, std::uint32_t score, std::string_view source,
               bool opponent, std::optional<std::uint32_t> spell_id) {
    auto e = make_game_event(t, "flag", std::move(text), score);
    e.source_name = std::string(source);
    e.is_opponent = opponent;
    e.spell_id = spell_id;
    ctx.events.push_back(std::move(e));
}

std::uint8_t vote_for(Side flag_side, bool carried_by_us) {
    // The Horde flag is carried by Alliance players and the other way round.
    const bool alliance_carrier = flag_side == Side::Horde;
    return (alliance_carrier == carried_by_us) ? 1 : 0;
}

bool is_flag_event(const GameHighlightEvent& e) { return e.event_type == "flag"; }

std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

bool on_flag_cast(WowParseContext& ctx, const LineView& line) {
    const bool start = line.event == "SPELL_CAST_START";
    if (!line.src_is_player || (!start && line.event != "SPELL_CAST_SUCCESS")) return false;
    const std::string_view spell = unquote_spell(line);
    const std::string_view l = ctx.keys.lower(spell);
    if (!start && is_capture_or_return(l)) {
        push_flag(ctx, line.rel_ms, fmt::format("成功夺回/运回战旗！({})", spell), 100, line.src_name, false,
                  event_spell_id(line));
        return true;
    }
    if (has_opening_word(l)) {
        push_flag(ctx, line.rel_ms,
                  start ? fmt::format("正在开旗/突袭哨塔墓地或资源点 ({})", spell)
                        : fmt::format("成功开旗/占领资源点或哨塔墓地 ({})", spell),
                  start ? 95 : 98, line.src_name, false, event_spell_id(line));
        return true;
    }
    return false;
}

bool on_flag_aura(WowParseContext& ctx, const LineView& line, bool applied) {
    const std::string_view spell = unquote_spell(line);
    const std::string_view l = ctx.keys.lower(spell);
    if (line.dst_is_player) {
        if (is_flag_aura(l)) {
            const bool middle = is_middle_flag_aura(spell);
            if (applied) {
                if (const auto side = flag_aura_side(spell)) ctx.faction_votes.push_back(vote_for(*side, true));
            } else {
                ctx.our_flag_drops.emplace_back(line.rel_ms, std::string(line.dst_name));
            }
            std::string text;
            if (applied) {
                text = middle ? fmt::format("抢到了中间的旗！旗在你手上 ({}) —— 中立旗,送到你方占着的塔才得分", spell)
                              : fmt::format("拔起战旗！旗在你手上 ({})", spell);
            } else {
                text = middle ? fmt::format("丢掉了战旗 ({}) —— 中间旗离手:可能在你方的塔下得分了,也可能掉在地上回到中间;"
                                            "以画面比分为准",
                                            spell)
                              : fmt::format("丢掉了战旗 ({})", spell);
            }
            push_flag(ctx, line.rel_ms, std::move(text), applied ? 95 : 30, line.dst_name, false, event_spell_id(line));
            return true;
        }
        if (applied && on_aura_on_player(ctx, line)) return true;
        if (is_orb(l)) {
            push_flag(ctx, line.rel_ms,
                      applied ? fmt::format("拾取能量球！持有中 ({})", spell) : fmt::format("丢落/失去了能量球 ({})", spell), applied ? 95 : 80,
                      line.dst_name, false, event_spell_id(line));
            return true;
        }
        return false;
    }
    if (guid_kind(line.dst_guid) != GuidKind::Player || !is_flag_aura(l)) return false;
    if (!(line.dst_flags & unit_flag::kFriendly)) {
        if (applied) {
            if (const auto side = flag_aura_side(spell)) ctx.faction_votes.push_back(vote_for(*side, false));
        }
        std::string text;
        if (!applied) text = fmt::format("对手 [{}] 的携旗状态解除 ({})", line.dst_name, spell);
        else if (is_middle_flag_aura(spell)) {
            text = fmt::format("对手 [{}] 抢到了中间的旗！旗在他手上 ({}) —— 中立旗,他送到对面占着的塔就得分,"
                               "要在他到塔之前截住",
                               line.dst_name, spell);
        } else {
            text = fmt::format("对手 [{}] 拔起了我方战旗！旗在他手上 ({})", line.dst_name, spell);
        }
        push_flag(ctx, line.rel_ms, std::move(text), applied ? 78 : 72, line.dst_name, true, event_spell_id(line));
        return true;
    }
    if (applied) {
        ctx.mate_flag_pickups.emplace_back(line.rel_ms, std::string(line.dst_name));
        if (const auto side = flag_aura_side(spell)) ctx.faction_votes.push_back(vote_for(*side, true));
    } else {
        ctx.our_flag_drops.emplace_back(line.rel_ms, std::string(line.dst_name));
    }
    return false;
}

void note_flag_openings(WowParseContext& ctx, const LineView& line) {
    const bool start = line.event == "SPELL_CAST_START";
    if (!start && line.event != "SPELL_CAST_SUCCESS") return;
    if (guid_kind(line.src_guid) != GuidKind::Player || !is_hostile_flags(line.src_flags)) return;
    const std::string_view spell = unquote_spell(line);
    if (!has_opening_word(ctx.keys.lower(spell))) return;
    if (start) ctx.flag_opening_attempts.push_back({line.src_guid, line.src_name, line.rel_ms, spell});
    else ctx.opening_successes.emplace_back(line.src_guid, line.rel_ms);
}

void resolve_enemy_flag_losses(WowParseContext& ctx) {
    std::vector<std::pair<std::uint64_t, std::string>> pickups;
    for (const auto& e : ctx.events) {
        if (is_flag_event(e) && e.is_opponent == true && e.source_name &&
            (contains(e.description, "拔起了我方战旗") || contains(e.description, "抢到了中间的旗"))) {
            pickups.emplace_back(e.t_ms, *e.source_name);
        }
    }
    for (auto& e : ctx.events) {
        if (!is_flag_event(e) || e.is_opponent != true || !e.source_name || !contains(e.description, "携旗状态解除")) {
            continue;
        }
        const std::string& carrier = *e.source_name;
        const bool middle = is_middle_flag_aura(e.description);
        const std::string carrier_key = name_key_of(carrier);
        const bool killed = std::any_of(ctx.enemy_player_deaths.begin(), ctx.enemy_player_deaths.end(), [&](const auto& d) {
            return d.short_name == carrier_key && abs_diff(d.t, e.t_ms) <= 3000;
        });
        const std::string* taker = nullptr;
        for (const auto& [t, name] : pickups) {
            if (t > e.t_ms && t - e.t_ms <= 6000) {
                taker = &name;
                break;
            }
        }
        const std::string* near = nullptr;
        for (const auto& [t, name] : ctx.our_flag_drops) {
            if (abs_diff(t, e.t_ms) <= 2000) {
                near = &name;
                break;
            }
        }
        if (killed && taker) {
            e.description = fmt::format("对手 [{}] 被击杀掉旗,但 [{}] 立刻接住——敌方换旗手,盯住新旗手", carrier, *taker);
            e.score = 76;
        } else if (killed) {
            e.description = fmt::format("对手 [{}] 被击杀掉旗！——夺回的机会", carrier);
            e.score = 78;
        } else if (taker) {
            e.description = fmt::format("对手 [{}] 掉旗,[{}] 接住——敌方换旗手", carrier, *taker);
            e.score = 76;
        } else if (near) {
            e.description = fmt::format(
                "比赛结束(时间到):双方旗手都还扛着旗 —— 对手 [{}] 与我方旗手 [{}]。这一刻**不是**任何一方得分;"
                "胜负只看画面上的结算(计分板 / 「部落获胜」「联盟获胜」字样),日志给不出比分。别说「送回家」「拿了分」",
                carrier, std::string_view(*near).substr(0, near->find('-')));
            e.score = 85;
        } else if (middle) {
            e.description = fmt::format(
                "对手 [{}] 手里的中间旗没了(没人杀他、也没人接旗):可能已在他们占的塔下得分,也可能掉在地上回到了中间"
                "(两者日志同形)。旁白说人话:「让他们把旗送进塔了」「旗回中间了」或中性带过,**不许说「状态解除」"
                "「携旗状态」这种系统词**;以画面比分为准",
                carrier);
            e.score = 74;
        } else {
            e.description = fmt::format(
                "对手 [{}] 手里的旗没了(没人杀他、也没人接旗):可能已达阵得分,也可能旗掉在地上没人捡、自动回营了"
                "(两者日志同形)。旁白要说人话:「对面把旗送回家了」「可能让他们拿了一分」或中性带过,**不许说「状态解除」"
                "「携旗状态」这种系统词**;以画面比分为准,丢分就诚实讲",
                carrier);
            e.score = 74;
        }
    }
}

void resolve_own_flag_drops(WowParseContext& ctx) {
    std::vector<std::uint64_t> match_ends, deaths;
    for (const auto& e : ctx.events) {
        if (is_flag_event(e) && contains(e.description, "比赛结束")) match_ends.push_back(e.t_ms);
        if (e.event_type == "death") deaths.push_back(e.t_ms);
    }
    const auto within = [](const std::vector<std::uint64_t>& times, std::uint64_t t, std::uint64_t reach) {
        return std::any_of(times.begin(), times.end(), [&](std::uint64_t x) { return abs_diff(x, t) <= reach; });
    };
    for (auto& e : ctx.events) {
        if (!is_flag_event(e) || e.is_opponent != false || !contains(e.description, "丢掉了战旗")) continue;
        if (within(match_ends, e.t_ms, 2000)) {
            e.description = "比赛结束(时间到),旗还在你手上 —— 不是掉旗;胜负看画面结算";
            e.score = 60;
            continue;
        }
        const auto mate = std::find_if(ctx.mate_flag_pickups.begin(), ctx.mate_flag_pickups.end(),
                                       [&](const auto& p) { return p.first > e.t_ms && p.first - e.t_ms <= 6000; });
        if (mate != ctx.mate_flag_pickups.end()) {
            e.description = fmt::format("把旗交给了队友 [{}]——换旗手配合", mate->second);
            e.score = 70;
        } else if (within(deaths, e.t_ms, 3000)) {
            e.description = "被击杀,战旗掉落";
            e.score = 35;
        }
    }
}

void write_flags_at_start(WowParseContext& ctx) {
    for (const auto& c : ctx.flag_carriers_at_start) {
        const bool friendly = c.flags & unit_flag::kFriendly;
        auto e = make_game_event(
            0, "flag",
            friendly ? fmt::format("队友 [{}] 开录时已扛着对方的战旗(录制开始前拔起的) ({})", c.carrier, c.aura)
                     : fmt::format("对手 [{}] 开录时已扛着我方战旗(录制开始前拔起的 —— 这面旗此刻不在家) ({})", c.carrier,
                                   c.aura),
            70);
        e.source_name = c.carrier;
        e.is_opponent = !friendly;
        ctx.events.push_back(std::move(e));
    }
}

void write_interrupted_openings(WowParseContext& ctx) {
    std::set<std::pair<std::string_view, std::uint64_t>> written;
    for (const auto& o : ctx.flag_opening_attempts) {
        std::uint64_t end = o.t > UINT64_MAX - 30000 ? UINT64_MAX : o.t + 30000;
        if (const auto it = ctx.enemy_action_times.find(o.guid); it != ctx.enemy_action_times.end()) {
            const auto next = std::find_if(it->second.begin(), it->second.end(), [&](std::uint64_t t) { return t > o.t; });
            if (next != it->second.end()) end = std::min(end, *next);
        }
        std::optional<std::uint64_t> success;
        for (const auto& [guid, t] : ctx.opening_successes) {
            if (guid == o.guid && t > o.t && (!success || t < *success)) success = t;
        }
        if (success && *success <= end) continue;
        const auto hits = ctx.hits_on_enemy_players.find(o.guid);
        if (hits == ctx.hits_on_enemy_players.end()) continue;
        for (const std::uint64_t h : hits->second) {
            if (h < o.t || h > end) continue;
            if (written.emplace(o.guid, h).second) {
                auto e = make_game_event(h, "flag", fmt::format("你打断了对手 [{}] 开旗({})", o.name, o.spell), 92);
                e.source_name = ctx.player_name;
                e.is_opponent = false;
                ctx.events.push_back(std::move(e));
            }
            break;
        }
    }
}

}  // namespace velkaro::game_parsers::wow
