// Crowd-control test, the cast-name tables, team-mate help spells, the pressure on the
// player and team-mates, and the cast lines of the player, opponents and team-mates.
#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow/spell_table.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::game_parsers::wow {
namespace {

bool in(std::string_view name, std::initializer_list<std::string_view> table) {
    return std::find(table.begin(), table.end(), name) != table.end();
}

bool contains_any(std::string_view name, std::initializer_list<std::string_view> words) {
    for (auto w : words) {
        if (name.find(w) != std::string_view::npos) return true;
    }
    return false;
}

std::string_view short_display(std::string_view name) { return name.substr(0, name.find('-')); }

std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

void push_cast(WowParseContext& ctx, const LineView& line, std::string_view type, std::string text,
               std::uint32_t score, bool opponent, std::string_view source) {
    auto e = make_game_event(line.rel_ms, std::string(type), std::move(text), score);
    e.source_name = std::string(source);
    e.is_opponent = opponent;
    e.spell_id = spell_id_of(line);
    ctx.events.push_back(std::move(e));
}

}  // namespace

bool is_crowd_control_spell_id(std::uint32_t spell_id) { return spell_has_control_category(spell_id); }

bool is_crowd_control_spell(std::uint32_t spell_id, std::string_view name) {
    if (is_crowd_control_spell_id(spell_id)) return true;
    if (in(name, {"sap", "hex", "fear", "bash", "stun", "blind", "disarm", "pounce", "silence", "cyclone", "polymorph",
                  "shockwave", "intercept", "hamstring", "dismantle", "war stomp", "cheap shot", "repentance",
                  "frost nova", "storm bolt", "death grip", "spell lock", "kidney shot", "deep freeze", "charge stun",
                  "counterspell", "mind control", "freezing trap", "psychic scream", "psychic horror", "shackle undead",
                  "concussion blow", "entangling roots", "hammer of justice", "intimidating shout",
                  "freezing trap effect", "恐惧", "致盲", "肾击", "偷袭", "闷棍", "忏悔", "妖术", "沉默", "旋风", "拦截",
                  "断筋", "缴械", "拆卸", "强击", "重击", "眩晕", "昏迷", "变形术", "恐惧术", "冲击波", "心灵尖啸",
                  "心灵惊骇", "纠缠根须", "恐惧嚎叫", "制裁之锤", "冰冻陷阱", "冰霜新星", "深冬之寒", "缠绕根须",
                  "震荡猛击", "风暴之锤", "冲锋昏迷", "死亡之握", "法术反制", "法术锁定", "束缚亡灵", "精神控制",
                  "战争践踏", "冰冻陷阱效果"})) {
        return true;
    }
    return contains_any(name, {"昏迷", "stun"});
}

bool is_ignored_cast(std::string_view l) {
    return in(l, {"throw", "shoot", "stealth", "auto shot", "auto attack", "潜行", "投掷", "射击", "自动攻击", "自动射击"});
}
bool is_skipped_own_cast(std::string_view l) {
    return contains_any(l, {"drink", "food", "potion", "药水", "亵渎", "defile", "枯萎凋零", "death and decay"});
}
bool is_consumable_cast(std::string_view l) { return contains_any(l, {"drink", "food", "potion"}); }

bool is_big_cooldown(std::string_view l) {
    return in(l, {"blur", "blind", "vanish", "avatar", "heroism", "evasion", "berserk", "ironbark", "bloodlust",
                  "time warp", "ice block", "combustion", "last stand", "shield wall", "lay on hands", "arcane power",
                  "recklessness", "divine shield", "metamorphosis", "bestial wrath", "avenging wrath", "power infusion",
                  "guardian spirit", "cloak of shadows", "army of the dead", "pain suppression", "icebound fortitude",
                  "survival instincts", "aspect of the wild", "celestial alignment", "empower rune weapon",
                  "blessing of protection", "嗜血", "英勇", "燃烧", "消失", "闪避", "致盲", "盾墙", "鲁莽", "狂暴", "疾影",
                  "圣疗术", "圣盾术", "时间扭曲", "复仇之怒", "寒冰屏障", "奥术强化", "暗影斗篷", "天神下凡", "亡者大军",
                  "冰固坚韧", "能量灌注", "痛苦压制", "超凡之盟", "生存本能", "恶魔变形", "保护祝福", "破釜沉舟",
                  "守护之魂", "野性守护", "狂野怒火", "铁木护甲", "符文武器增效"});
}

bool is_notable_opponent_cast(std::string_view l) {
    return in(l, {"hex", "fear", "blind", "blink", "avatar", "sprint", "vanish", "evasion", "berserk", "vendetta",
                  "polymorph", "ice block", "bloodlust", "combustion", "last stand", "death wish", "strangulate",
                  "free action", "shield wall", "shadow dance", "recklessness", "blade flurry", "arcane power",
                  "lay on hands", "freezing trap", "metamorphosis", "divine shield", "psychic scream", "psychic horror",
                  "avenging wrath", "adrenaline rush", "pain suppression", "hammer of justice", "恐惧", "致盲", "绞杀",
                  "妖术", "燃烧", "宿怨", "鲁莽", "疾跑", "闪现", "消失", "闪避", "盾墙", "狂暴", "嗜血", "变形术",
                  "恐惧术", "圣盾术", "闪现术", "圣疗术", "制裁之锤", "心灵尖啸", "心灵惊骇", "冰冻陷阱", "暗影之舞",
                  "天神下凡", "恶魔变形", "寒冰屏障", "痛苦压制", "自由行动", "破釜沉舟", "死亡之愿", "剑刃乱舞",
                  "复仇之怒", "奥术强化", "肾上腺素爆发"}) ||
           contains_any(l, {"火箭靴", "rocket boots"});
}

bool is_support_spell_name(std::string_view l) {
    return in(l, {"援护", "intervene", "ironbark", "圣疗术", "life cocoon", "牺牲咆哮", "痛苦压制", "守护之魂", "lay on hands",
                  "保护之手", "保护祝福", "牺牲之手", "牺牲祝福", "自由之手", "自由祝福", "铁木护甲", "作茧缚命", "master's call",
                  "主人的召唤", "guardian spirit", "hand of freedom", "pain suppression", "roar of sacrifice",
                  "hand of sacrifice", "hand of protection", "blessing of freedom", "blessing of sacrifice",
                  "blessing of protection"});
}

bool is_team_help_spell(std::string_view l) {
    return in(l, {"ironbark", "life cocoon", "lay on hands", "leap of faith", "guardian spirit", "hand of freedom",
                  "pain suppression", "spell reflection", "hand of sacrifice", "hand of salvation", "hand of protection",
                  "demoralizing shout", "blessing of freedom", "power word: barrier", "divine intervention",
                  "blessing of sacrifice", "blessing of protection", "圣疗术", "痛苦压制", "守护之魂", "保护祝福",
                  "自由祝福", "牺牲祝福", "铁木护甲", "作茧缚命", "信仰飞跃", "保护之手", "牺牲之手", "自由之手",
                  "拯救之手", "神圣干涉", "干扰怒吼", "破胆怒吼", "法术反射", "真言术：障"});
}

std::optional<std::string> pick_pressed_target(const std::vector<PressureRecord>& records, std::uint64_t now) {
    std::size_t taken = 0;
    for (auto it = records.rbegin(); it != records.rend() && sat_sub(now, it->t) <= 4000; ++it) ++taken;
    if (taken == 0) return std::nullopt;
    const PressureRecord& newest = records.back();
    std::size_t count = 0;
    bool control = false;
    for (std::size_t i = records.size() - taken; i < records.size(); ++i) {
        if (records[i].target != newest.target) continue;
        ++count;
        control = control || records[i].crowd_control;
    }
    if (control || count >= 2 || sat_sub(now, newest.t) <= 1000) return newest.target;
    return std::nullopt;
}

void track_mate_crowd_control(WowParseContext& ctx, const LineView& line) {
    if (line.event != "SPELL_AURA_APPLIED" || !is_player_guid(line.src_guid) || !is_player_guid(line.dst_guid)) return;
    if (!(line.dst_flags & unit_flag::kFriendly) || (line.src_flags & unit_flag::kFriendly) || line.dst_is_player) return;
    if (!is_crowd_control_spell(spell_id_of(line), ctx.keys.lower(unquote_spell(line)))) return;
    ctx.pressure_records[std::string(line.src_key)].push_back({std::string(short_display(line.dst_name)), line.rel_ms, true});
}

void track_player_damage(WowParseContext& ctx, const LineView& line) {
    const std::string_view e = line.event;
    if (e != "SPELL_DAMAGE" && e != "RANGE_DAMAGE" && e != "SWING_DAMAGE") return;
    if (!is_player_guid(line.src_guid) || !is_player_guid(line.dst_guid)) return;
    const std::uint64_t t = line.rel_ms;
    const bool src_friendly = line.src_flags & unit_flag::kFriendly, dst_friendly = line.dst_flags & unit_flag::kFriendly;
    if (line.src_is_player && !dst_friendly) {
        ctx.engaged_enemies.insert_or_assign(std::string(line.dst_key), t);
        return;
    }
    if (line.dst_is_player && !src_friendly) {
        const std::string src(line.src_key);
        ctx.engaged_enemies.insert_or_assign(src, t);
        ctx.attackers_of_me.insert_or_assign(src, t);
        ctx.hits_last_3s.push_back({t, src});
        std::erase_if(ctx.hits_last_3s, [&](const HitOnMe& h) { return sat_sub(t, h.t) > 3000; });
        ctx.hits_last_4s.push_back({t, src});
        std::erase_if(ctx.hits_last_4s, [&](const HitOnMe& h) { return sat_sub(t, h.t) > 4000; });
        std::vector<std::string_view> names;
        for (const auto& h : ctx.hits_last_3s) names.push_back(h.attacker);
        std::sort(names.begin(), names.end());
        const auto n = static_cast<std::size_t>(std::unique(names.begin(), names.end()) - names.begin());
        if (n >= 3) {
            if (!ctx.focus_fire_alert || sat_sub(t, *ctx.focus_fire_alert) >= 8000) {
                auto ev = make_game_event(t, "situation", fmt::format("被 {} 个人集火(3 秒内 {} 个不同的敌人打到你)", n, n), 70);
                ev.is_opponent = false;
                ctx.events.push_back(std::move(ev));
                ctx.focus_fire_alert = t;
            }
            return;
        }
        const auto hits = std::count_if(ctx.hits_last_4s.begin(), ctx.hits_last_4s.end(),
                                        [&](const HitOnMe& h) { return h.attacker == src; });
        if (hits >= 6) {
            auto it = ctx.single_attacker_alerts.find(src);
            if (it == ctx.single_attacker_alerts.end() || sat_sub(t, it->second) >= 8000) {
                ctx.single_attacker_alerts.insert_or_assign(src, t);
                auto ev = make_game_event(t, "situation",
                                          fmt::format("被 [{}] 一个人咬住了(连续挨他的打)", short_display(line.src_name)), 60);
                ev.is_opponent = false;
                ctx.events.push_back(std::move(ev));
            }
        }
        return;
    }
    if (!line.dst_is_player && dst_friendly && !src_friendly) {
        ctx.pressure_records[std::string(line.src_key)].push_back(
            {std::string(short_display(line.dst_name)), t, false});
    }
}

void handle_cast_lines(WowParseContext& ctx, const LineView& line) {
    const bool cast = line.event == "SPELL_CAST_SUCCESS";
    const bool interrupt = line.event == "SPELL_INTERRUPT";
    if (!cast && !interrupt) return;
    const std::uint64_t now = line.rel_ms;
    const std::string_view spell = unquote_spell(line);
    const std::string_view lower = ctx.keys.lower(spell);
    const std::string_view target = short_display(line.dst_name);
    const bool arena = ctx.in_arena;

    // The player's own casts.
    if (cast && line.src_is_player) {
        if (spell.size() < 2 || is_ignored_cast(lower) || is_skipped_own_cast(lower)) return;
        const bool big = is_big_cooldown(lower);
        std::string suffix;
        if (is_player_guid(line.dst_guid)) {
            const bool friendly = line.dst_flags & unit_flag::kFriendly;
            if (!friendly && !line.dst_is_player) {
                const bool peel = is_crowd_control_spell(spell_id_of(line), lower) ||
                                  lower == "kick" || lower == "dismantle" || lower == "disarm" || lower == "拆卸" ||
                                  lower == "缴械" || lower == "脚踢";
                if (peel) {
                    const std::string opp(line.dst_key);
                    const auto hit = ctx.attackers_of_me.find(opp);
                    const bool hit_me = hit != ctx.attackers_of_me.end() && sat_sub(now, hit->second) < 3001;
                    const auto list = ctx.pressure_records.find(opp);
                    if (!hit_me && list != ctx.pressure_records.end()) {
                        if (auto mate = pick_pressed_target(list->second, now)) {
                            std::string text = fmt::format("替队友 [{}] 解围,对手 [{}] 吃了: {}", *mate, target, spell);
                            ctx.reliefs.push_back({text, opp, *mate, std::string(target), now, std::string(spell),
                                                   ctx.events.size()});
                            push_cast(ctx, line, "spell_cast", std::move(text), big ? 70 : 65, false, line.src_name);
                            return;
                        }
                    }
                }
                suffix = fmt::format("(对 [{}])", target);
            } else if (friendly && !line.dst_is_player) {
                if (is_team_help_spell(lower)) {
                    push_cast(ctx, line, "spell_cast", fmt::format("给队友 [{}] 套了: {}", target, spell), 70, false,
                              line.src_name);
                } else {
                    push_cast(ctx, line, "spell_cast", fmt::format("对队友 [{}] 施放: {}", target, spell), big ? 60 : 15,
                              false, line.src_name);
                }
                return;
            }
        }
        push_cast(ctx, line, "spell_cast", fmt::format("{}: {}{}", big ? kWowBigCastLabel : kWowCastLabel, spell, suffix), big ? 60 : 15,
                  false, line.src_name);
        return;
    }

    const bool player_source = is_player_guid(line.src_guid) && !line.src_is_player;
    const bool friendly_source = line.src_flags & unit_flag::kFriendly;
    // Opponents.
    if (player_source && !friendly_source) {
        if (interrupt) {
            const std::string_view interrupted = line.size() >= 14 ? unquote(line.field(13)) : std::string_view{};
            push_cast(ctx, line, "interrupt",
                      fmt::format("对手 [{}] 成功打断了 [{}] 的 [{}]", line.src_name, line.dst_name, interrupted),
                      line.dst_is_player ? 90 : 75, true, line.src_name);
            return;
        }
        if (spell.size() < 2 || is_ignored_cast(lower) || is_consumable_cast(lower)) return;
        const bool notable = is_notable_opponent_cast(lower);
        if (line.dst_is_player) {
            push_cast(ctx, line, "spell_cast", fmt::format("对手 [{}] 对你施放: {}", line.src_name, spell),
                      notable ? 60 : 20, true, line.src_name);
            return;
        }
        const auto engaged = ctx.engaged_enemies.find(line.src_key);
        if (arena || (engaged != ctx.engaged_enemies.end() && sat_sub(now, engaged->second) < 12001)) {
            push_cast(ctx, line, "spell_cast", fmt::format("对手 [{}] 施放: {}", line.src_name, spell), notable ? 55 : 10,
                      true, line.src_name);
        } else {
            push_cast(ctx, line, "spell_cast", fmt::format("场上敌方 [{}] 施放: {}(未与你交手)", line.src_name, spell),
                      notable ? 25 : 5, true, line.src_name);
        }
        return;
    }
    // Pets and guardians in arenas, credited to their owners.
    if (cast && arena && !is_player_guid(line.src_guid) && (line.src_flags & unit_flag::kPlayerControlled)) {
        const std::uint32_t id = spell_id_of(line);
        const bool counts = is_crowd_control_spell_id(id) || id == 19647 || id == 47481 || id == 53480 || id == 61685 ||
                            is_support_spell_name(lower) || lower == "spell lock" || lower == "法术封锁";
        if (!counts) return;
        const auto owner = owner_of_unit(ctx.teamplay, line.src_guid);
        if (!owner) return;
        const bool on_me = line.dst_is_player && is_player_guid(line.dst_guid);
        const std::string suffix = on_me ? "(对你)" : is_player_guid(line.dst_guid) ? fmt::format("(对 [{}])", target) : "";
        if (owner->hostile) {
            push_cast(ctx, line, "spell_cast",
                      on_me ? fmt::format("对手 [{}] 的宠物对你施放: {}", owner->name, spell)
                            : fmt::format("对手 [{}] 的宠物施放: {}{}", owner->name, spell, suffix),
                      on_me ? 60 : 55, true, owner->name);
        } else if (owner->is_me) {
            push_cast(ctx, line, "ally_cast", fmt::format("你的宠物施放: {}{}", spell, on_me ? "" : suffix), 10, false,
                      owner->name);
        } else {
            push_cast(ctx, line, "ally_cast", fmt::format("队友 [{}] 的宠物施放: {}{}", owner->name, spell, suffix), 10, false,
                      owner->name);
        }
        return;
    }
    // Team-mates in arenas.
    if (cast && player_source && friendly_source && arena) {
        if (utf8_chars(spell) < 2 || is_ignored_cast(lower) || is_consumable_cast(lower) ||
            lower.find("药水") != std::string_view::npos) {
            return;
        }
        auto key = std::make_pair(std::string(line.src_key), std::string(lower));
        const auto it = ctx.ally_repeats.find(key);
        const bool repeat = it != ctx.ally_repeats.end() && sat_sub(now, it->second) < 3000;
        ctx.ally_repeats.insert_or_assign(std::move(key), now);
        if (repeat) return;
        std::string suffix;
        if (line.dst_is_player) suffix = "(对你)";
        else if (is_player_guid(line.dst_guid) && !(line.dst_flags & unit_flag::kFriendly)) suffix = fmt::format("(对 [{}])", target);
        push_cast(ctx, line, "ally_cast", fmt::format("队友 [{}] 施放: {}{}", line.src_name, spell, suffix), 10, false,
                  line.src_name);
    }
}

void check_rescues(WowParseContext& ctx) {
    for (const auto& r : ctx.reliefs) {
        const auto list = ctx.pressure_records.find(r.opponent_key);
        if (list == ctx.pressure_records.end() || list->second.empty()) continue;
        const bool still_pressed = std::any_of(list->second.begin(), list->second.end(), [&](const PressureRecord& p) {
            return p.t > r.t_ms && p.t <= r.t_ms + 2500 && p.target == r.mate;
        });
        if (!still_pressed) continue;
        // The event this relief wrote, by its place in the list (two identical reliefs at
        // one time each rewrite their own event).
        auto& e = ctx.events[r.event_index];
        e.description = fmt::format("对手 [{}] 吃了: {}(控完他还在打 [{}],没拆下来)", r.opponent_display, r.spell, r.mate);
        e.score = 45;
    }
}

}  // namespace velkaro::game_parsers::wow
