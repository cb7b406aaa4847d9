// Class evidence: class-typical spells (one vote per unit and spell name), the spell
// counts that mark three specs, and the healing a unit does to others.
#include <algorithm>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"

namespace velkaro::game_parsers::wow {
namespace {

struct ClassNames {
    std::string_view class_name;
    std::initializer_list<std::string_view> names;
};

const ClassNames kSpellClassTable[] = {
    {"战士", {"rend", "charge", "whirlwind", "devastate", "bloodrage", "bladestorm", "shield wall", "thunder clap",
              "mortal strike", "sweeping strikes", "冲锋", "盾墙", "撕裂", "旋风斩", "致死打击", "雷霆一击", "横扫攻击",
              "毁灭打击", "利刃风暴", "血性狂暴"}},
    {"法师", {"blink", "frostbolt", "pyroblast", "polymorph", "ice block", "blast wave", "fire blast", "flamestrike",
              "mana shield", "frostfire bolt", "arcane missiles", "寒冰箭", "炎爆术", "闪现术", "变形术", "冲击波",
              "奥术飞弹", "寒冰屏障", "烈焰风暴", "霜火之箭", "法力护盾", "火焰冲击"}},
    {"盗贼", {"ambush", "vanish", "backstab", "eviscerate", "shadowstep", "kidney shot", "sinister strike", "伏击", "肾击",
              "影袭", "剔骨", "背刺", "消失", "暗影步"}},
    {"德鲁伊", {"shred", "ravage", "typhoon", "nourish", "cat form", "moonfire", "starfall", "regrowth", "bear form",
                "savage roar", "rejuvenation", "insect swarm", "entangling roots", "台风", "撕碎", "愈合", "滋养", "虫群",
                "斜掠", "熊形态", "月火术", "回春术", "猎豹形态", "星辰坠落", "纠缠根须", "野蛮咆哮"}},
    {"圣骑士", {"judgement", "holy light", "holy shock", "divine shield", "flash of light", "hammer of justice",
                "hand of protection", "审判", "圣光术", "圣盾术", "圣光闪现", "神圣震击", "制裁之锤", "保护之手", "圣光审判"}},
    {"牧师", {"penance", "mind blast", "dispersion", "binding heal", "devouring plague", "prayer of healing",
              "power word: shield", "苦修", "消散", "心灵震爆", "治疗祷言", "噬灵疫病", "联结治疗", "真言术：盾"}},
    {"萨满", {"chain heal", "lava burst", "wind shear", "flame shock", "lightning bolt", "风剪", "治疗链", "闪电箭", "熔岩爆裂",
              "烈焰震击"}},
    {"猎人", {"auto shot", "aimed shot", "steady shot", "arcane shot", "feign death", "misdirection", "假死", "误导",
              "稳固射击", "奥术射击", "瞄准射击", "自动射击"}},
    {"术士", {"immolate", "soulstone", "corruption", "shadow bolt", "curse of agony", "献祭", "暗影箭", "腐蚀术", "灵魂石",
              "痛苦诅咒"}},
    {"死亡骑士", {"lichborne", "icy touch", "death grip", "blood boil", "raise dead", "death pact", "obliterate", "pestilence",
                  "mind freeze", "strangulate", "frost strike", "blood strike", "heart strike", "plague strike",
                  "chains of ice", "howling blast", "horn of winter", "frost presence", "hungering cold", "scourge strike",
                  "summon gargoyle", "anti-magic zone", "death and decay", "army of the dead", "anti-magic shell",
                  "icebound fortitude", "empower rune weapon", "绞袭", "湮灭", "传染", "冰霜打击", "死亡之握", "邪恶打击",
                  "亡者大军", "凋零缠绕", "寒冰锁链", "冰封之韧", "寒冬号角", "血液沸腾", "枯萎凋零", "亡者复生", "天灾契约",
                  "冰霜灵气", "心灵冰冻", "巫妖之躯", "饥饿之寒", "鲜血打击", "天灾打击", "心脏打击", "冰冷触摸", "凛风冲击",
                  "召唤石像鬼", "反魔法护罩", "反魔法领域", "符文武器增效"}},
};

bool in(std::string_view name, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

WowParseContext::SpellEvidence evidence_of(std::string_view spell) {
    WowParseContext::SpellEvidence ev;
    ev.feral = in(spell, {"rake", "shred", "mangle", "tiger's fury", "ferocious bite", "撕碎", "裂伤", "斜掠", "凶猛撕咬", "猛虎之怒"});
    ev.balance = in(spell, {"sunfire", "moonfire", "starfall", "starfire", "insect swarm", "moonkin form", "虫群", "月火术",
                            "星火术", "日光术", "星辰坠落", "枭兽形态"});
    ev.shadow = in(spell, {"mind flay", "shadowform", "dispersion", "vampiric touch", "vampiric embrace", "消散", "精神鞭笞",
                           "暗影形态", "吸血鬼之触", "吸血鬼的拥抱"});
    if (spell == "rip" || spell == "rupture" || spell == "割裂") {
        ev.first = "盗贼";
        ev.second = "德鲁伊";
    } else if (spell == "death coil" || spell == "死亡缠绕") {
        ev.first = "术士";
        ev.second = "死亡骑士";
    } else if (spell.find("图腾") != std::string_view::npos || spell.find(" totem") != std::string_view::npos) {
        ev.first = "萨满";
    } else {
        for (const auto& row : kSpellClassTable) {
            if (in(spell, row.names)) {
                ev.first = row.class_name;
                break;
            }
        }
    }
    return ev;
}

void add_vote(WowParseContext& ctx, std::string_view key, std::string_view class_name) {
    auto it = ctx.class_votes.find(key);
    if (it == ctx.class_votes.end()) it = ctx.class_votes.emplace(std::string(key), ClassVotes{}).first;
    for (auto& [name, n] : it->second) {
        if (name == class_name) {
            ++n;
            return;
        }
    }
    it->second.emplace_back(std::string(class_name), 1);
}

}  // namespace

void collect_class_evidence(WowParseContext& ctx, const LineView& line) {
    const std::string_view e = line.event;
    if (!line.src_guid.starts_with("Player-")) return;
    if (e == "SPELL_HEAL" || e == "SPELL_PERIODIC_HEAL") {
        if (line.dst_key == line.src_key) return;
        auto at = ctx.heal_totals.find(line.src_key);
        if (at == ctx.heal_totals.end()) at = ctx.heal_totals.emplace(std::string(line.src_key), 0).first;
        auto& total = at->second;
        const std::int64_t amount = heal_amount_field(*line.fields);
        if (amount > 0 && total > INT64_MAX - amount) total = INT64_MAX;
        else if (amount < 0 && total < INT64_MIN - amount) total = INT64_MIN;
        else total += amount;
        return;
    }
    if (e != "SPELL_CAST_SUCCESS" && e != "SPELL_AURA_APPLIED") return;
    if (line.size() <= 10) return;
    const std::string_view spell = ctx.keys.lower(unquote_spell(line));
    if (spell.empty()) return;
    const std::string_view key = line.src_key;
    // The lowered names are kept by the name cache for the whole parse: one name, one
    // place, so the last answers are known by where the name lies.
    const WowParseContext::SpellEvidence* evidence = nullptr;
    for (const auto& [name, ev] : ctx.recent_evidence)
        if (name == spell.data() && ev) {
            evidence = ev;
            break;
        }
    if (!evidence) {
        auto known = ctx.spell_evidence.find(spell);
        if (known == ctx.spell_evidence.end())
            known = ctx.spell_evidence.emplace(std::string(spell), evidence_of(spell)).first;
        evidence = &known->second;
        ctx.recent_evidence[ctx.recent_evidence_next] = {spell.data(), evidence};
        ctx.recent_evidence_next = (ctx.recent_evidence_next + 1) % WowParseContext::kRecentEvidence;
    }
    const auto& ev = *evidence;
    const auto count = [&](TextMap<std::uint32_t>& counts) {
        auto it = counts.find(key);
        if (it == counts.end()) it = counts.emplace(std::string(key), 0).first;
        ++it->second;
    };
    if (ev.feral) count(ctx.feral_counts);
    if (ev.balance) count(ctx.balance_counts);
    if (ev.shadow) count(ctx.shadow_counts);
    const std::string_view first = ev.first, second = ev.second;
    if (first.empty()) return;
    std::string& vote = ctx.vote_scratch;
    vote.assign(key);
    vote += '\x01';
    vote += spell;
    if (ctx.voted_spell_keys.contains(std::string_view(vote))) return;
    ctx.voted_spell_keys.insert(vote);
    add_vote(ctx, key, first);
    if (!second.empty()) add_vote(ctx, key, second);
}

}  // namespace velkaro::game_parsers::wow
