// The closing steps after the line loop: boss lines, opening rosters, class and spec
// names, the own class line, labelling of bracketed names, the stable sort and the
// thinning of repeated casts.
#include <algorithm>
#include <fmt/format.h>

#include "game_parsers/wow/context.h"
#include "util/text.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr SpecRow kSpecTable[] = {
    {62, "法师", "奥法"},         {63, "法师", "火法"},         {64, "法师", "冰法"},       {65, "圣骑士", "奶骑"},
    {66, "圣骑士", "防骑"},       {70, "圣骑士", "惩戒骑"},     {71, "战士", "武器战"},     {72, "战士", "狂暴战"},
    {73, "战士", "防战"},         {102, "德鲁伊", "鸟德"},      {103, "德鲁伊", "猫德"},    {104, "德鲁伊", "熊德"},
    {105, "德鲁伊", "奶德"},      {250, "死亡骑士", "血DK"},    {251, "死亡骑士", "冰DK"},  {252, "死亡骑士", "邪DK"},
    {253, "猎人", "兽王猎"},      {254, "猎人", "射击猎"},      {255, "猎人", "生存猎"},    {256, "牧师", "戒律牧"},
    {257, "牧师", "神牧"},        {258, "牧师", "暗牧"},        {259, "盗贼", "刺杀贼"},    {260, "盗贼", "狂徒贼"},
    {261, "盗贼", "敏锐贼"},      {262, "萨满", "元素萨"},      {263, "萨满", "增强萨"},    {264, "萨满", "奶萨"},
    {265, "术士", "痛苦术"},      {266, "术士", "恶魔术"},      {267, "术士", "毁灭术"},    {268, "武僧", "酒仙"},
    {269, "武僧", "踏风"},        {270, "武僧", "织雾"},        {577, "恶魔猎手", "浩劫DH"}, {581, "恶魔猎手", "复仇DH"},
    {1467, "唤魔师", "湮灭唤魔师"}, {1468, "唤魔师", "恩护唤魔师"}, {1473, "唤魔师", "增辉唤魔师"},
};

std::uint64_t round_seconds(std::uint64_t a, std::uint64_t b) { return (sat_sub(b, a) + 500) / 1000; }
std::uint64_t round_minutes(std::uint64_t a, std::uint64_t b) { return (sat_sub(b, a) + 30000) / 60000; }

std::string_view group_size_name(std::uint32_t n) {
    switch (n) {
        case 5: return "五人队";
        case 10: return "十人团";
        case 20: return "二十人团";
        case 25: return "二十五人团";
        case 40: return "四十人团";
        default: return "";
    }
}

}  // namespace

std::optional<SpecRow> spec_class_and_nickname(std::uint32_t id) {
    for (const auto& r : kSpecTable) {
        if (r.id == id) return r;
    }
    return std::nullopt;
}

std::string_view spec_nickname(std::uint32_t id) {
    const auto r = spec_class_and_nickname(id);
    return r ? r->nickname : std::string_view("职业未知");
}

TextMap<std::string> vote_unit_classes(const TextMap<std::vector<std::pair<std::string, std::uint32_t>>>& votes) {
    TextMap<std::string> out;
    std::vector<ClassVote> sorted;
    for (const auto& [key, list] : votes) {
        sorted.clear();
        for (const auto& [name, n] : list) sorted.push_back({name, n});
        std::stable_sort(sorted.begin(), sorted.end(), class_vote_less);
        if (sorted.empty()) continue;
        const std::uint32_t top = sorted[0].votes;
        const std::uint32_t second = sorted.size() > 1 ? sorted[1].votes : 0;
        if (top >= 2 && top > second) out.emplace(key, sorted[0].class_name);
    }
    return out;
}

std::optional<std::string> unit_class_label(const WowParseContext& ctx, std::string_view unit_name) {
    const std::string key = name_key_of(unit_name);
    if (auto it = ctx.spec_map.find(key); it != ctx.spec_map.end()) return it->second;
    const auto cls = ctx.class_map.find(key);
    if (cls == ctx.class_map.end()) return std::nullopt;
    const auto heal = ctx.heal_totals.find(key);
    const bool healer = heal != ctx.heal_totals.end() && heal->second >= 150000;
    const auto count = [&](const TextMap<std::uint32_t>& m, std::uint32_t at_least) {
        const auto it = m.find(key);
        return it != m.end() && it->second >= at_least;
    };
    const bool feral = count(ctx.feral_counts, 3), balance = count(ctx.balance_counts, 10),
               shadow = count(ctx.shadow_counts, 2);
    const std::string& c = cls->second;
    if (c == "牧师") return shadow ? "暗牧" : healer ? "奶牧" : "牧师";
    if (c == "萨满") return healer ? "奶萨" : "萨满";
    if (c == "死亡骑士") return "DK";
    if (c == "德鲁伊") return feral ? "猫德" : balance ? "鸟德" : healer ? "奶德" : "小德";
    if (c == "圣骑士") return healer ? "奶骑" : "骑士";
    return c;
}

void close_open_encounter(WowParseContext& ctx) {
    // A fight still running when the recording ends: kept as unfinished, up to the end.
    if (!ctx.open_encounter) return;
    ctx.encounters.push_back({ctx.open_encounter->name, ctx.open_encounter->start,
                              std::max(ctx.open_encounter->start, ctx.duration_ms), EncounterOutcome::Unfinished});
    ctx.open_encounter.reset();
}

void write_boss_lines(WowParseContext& ctx) {
    if (ctx.encounters.empty()) return;
    const std::string instance = ctx.encounter_zone.value_or("");
    const std::string_view group = group_size_name(ctx.last_group_size);
    std::vector<std::string> bosses;
    std::vector<std::uint32_t> attempts;
    for (const auto& r : ctx.encounters) {
        auto it = std::find(bosses.begin(), bosses.end(), r.name);
        std::size_t ordinal;
        if (it == bosses.end()) {
            bosses.push_back(r.name);
            attempts.push_back(0);
            ordinal = bosses.size();
        } else {
            ordinal = static_cast<std::size_t>(it - bosses.begin()) + 1;
        }
        const std::uint32_t attempt = ++attempts[ordinal - 1];
        const std::string attempt_text = attempt >= 2 ? fmt::format(",第 {} 次打", attempt) : "";
        const std::string instance_text = instance.empty() ? "" : "," + instance;
        ctx.emit(r.start, "situation",
                 fmt::format("首领战开始:{}(这段录像里的第 {} 个首领{}{})", r.name, ordinal, attempt_text, instance_text),
                 80);
        const auto secs = round_seconds(r.start, r.end);
        std::string end_text;
        switch (r.outcome) {
            case EncounterOutcome::Won: end_text = fmt::format("首领战结束:打赢了 {},用时 {} 秒", r.name, secs); break;
            case EncounterOutcome::Lost: end_text = fmt::format("首领战结束:{} 没打过,打了 {} 秒", r.name, secs); break;
            case EncounterOutcome::Unfinished:
                end_text = fmt::format("首领战录到结束还没打完:{},已打了 {} 秒", r.name, secs);
                break;
        }
        ctx.emit(r.end, "situation", std::move(end_text), 95);
    }
    std::size_t beaten = 0;
    for (const auto& b : bosses) {
        for (const auto& r : ctx.encounters) {
            if (r.name == b && r.outcome == EncounterOutcome::Won) {
                ++beaten;
                break;
            }
        }
    }
    std::size_t failed = 0;
    for (const auto& r : ctx.encounters) failed += r.outcome == EncounterOutcome::Lost;
    const std::string failed_text = failed > 0 ? fmt::format(",有 {} 次没打过", failed) : ",一次没灭";
    const auto span = round_minutes(ctx.encounters.front().start, ctx.encounters.back().end);
    const EncounterRecord* longest = &ctx.encounters.front();
    for (const auto& r : ctx.encounters) {
        if (sat_sub(r.end, r.start) >= sat_sub(longest->end, longest->start)) longest = &r;
    }
    const std::string_view note = group.empty() ? "" : "组队打副本是全队一起打下来的,首领倒下不分是谁收的尾";
    ctx.emit(ctx.encounters.back().end, "situation",
             fmt::format("日志复盘·副本:{}{}这段录像里打了 {} 个首领,打赢 {} 个{};从第一个首领开打到最后一个结束约 {} "
                         "分钟;打得最久的是 {}({} 秒)。{}",
                         instance.empty() ? "" : instance + ",", group.empty() ? "" : std::string(group) + ",",
                         bosses.size(), beaten, failed_text, span, longest->name,
                         round_seconds(longest->start, longest->end), note),
             90);
    std::vector<std::string> quals;
    if (!instance.empty()) quals.push_back(instance);
    if (!group.empty()) quals.emplace_back(group);
    const std::string qualifier = quals.empty() ? "" : "(" + join_texts(quals, ",") + ")";
    ctx.emit(0, "situation",
             fmt::format("录像类型:副本{} —— 这段录像在副本里,打了 {} 个首领(依次是 {}),打赢 {} 个{};从第一个首领开打到最后"
                         "一个结束约 {} 分钟。成片只剪进其中几段:可以讲这趟副本的全貌(一共几个首领、打没打完),没剪进来的首领"
                         "别讲成画面里正在打{}",
                         qualifier, bosses.size(), join_texts(bosses, "、"), beaten, failed_text, span,
                         note.empty() ? std::string() : "。" + std::string(note)),
             90);
}

void emit_roster_lines(WowParseContext& ctx, const CombatantInfo* first, std::size_t count, std::uint64_t t_ms) {
    const auto entry = [&](const CombatantInfo& c) {
        const auto nick = spec_nickname(c.spec_id);
        const auto it = ctx.names_by_guid.find(c.guid);
        if (it == ctx.names_by_guid.end()) return std::string(nick);
        const std::string_view name = it->second;
        return fmt::format("[{}·{}]", name.substr(0, name.find('-')), nick);
    };
    const CombatantInfo* me = nullptr;
    if (ctx.player_guid) {
        for (std::size_t i = 0; i < count && !me; ++i) {
            if (first[i].guid == *ctx.player_guid) me = &first[i];
        }
    }
    std::vector<std::string> entries;
    if (!me) {
        for (std::size_t i = 0; i < count; ++i) entries.push_back(entry(first[i]));
        ctx.emit(t_ms, "situation", fmt::format("开局名单({},敌我未分):{}", entries.size(), join_texts(entries, "、")), 40);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (first[i].faction != me->faction) entries.push_back(entry(first[i]));
    }
    if (!entries.empty()) ctx.emit(t_ms, "situation", fmt::format("对手阵容({}):{}", entries.size(), join_texts(entries, "、")), 45);
    entries.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (first[i].faction == me->faction && first[i].guid != *ctx.player_guid) entries.push_back(entry(first[i]));
    }
    if (!entries.empty()) ctx.emit(t_ms, "situation", fmt::format("我方阵容({}):{}", entries.size(), join_texts(entries, "、")), 40);
    if (const auto spec = spec_class_and_nickname(me->spec_id)) {
        ctx.emit(t_ms, "situation", fmt::format("你的专精:{}", spec->nickname), 40);
    }
}

void write_opening_rosters(WowParseContext& ctx) {
    const auto& cs = ctx.combatants;
    for (const auto& c : cs) {
        const auto it = ctx.names_by_guid.find(c.guid);
        const auto spec = spec_class_and_nickname(c.spec_id);
        if (it != ctx.names_by_guid.end() && spec) ctx.spec_map.insert_or_assign(name_key_of(it->second), std::string(spec->nickname));
    }
    // Batches: a record joins the batch whose first record is at most 2000 ms before it.
    std::vector<std::pair<std::size_t, std::size_t>> batches;  // first index, count
    for (std::size_t i = 0; i < cs.size(); ++i) {
        if (!batches.empty() && sat_sub(cs[i].time, cs[batches.back().first].time) <= 2000) {
            ++batches.back().second;
        } else {
            batches.emplace_back(i, 1);
        }
    }
    std::optional<std::pair<std::size_t, std::size_t>> before;
    bool inside = false;
    for (const auto& b : batches) {
        const std::uint64_t t = cs[b.first].time;
        if (t < ctx.base_ms) {
            before = b;
            continue;
        }
        if (t - ctx.base_ms <= ctx.duration_ms) {
            inside = true;
            emit_roster_lines(ctx, &cs[b.first], b.second, t - ctx.base_ms);
        }
    }
    if (!inside && before) emit_roster_lines(ctx, &cs[before->first], before->second, 0);
}

void write_own_class_line(WowParseContext& ctx) {
    if (ctx.spec_map.empty() && ctx.class_map.empty()) return;
    for (const auto& e : ctx.events) {
        if (e.description.starts_with("你的专精:")) return;
    }
    if (const auto label = unit_class_label(ctx, ctx.player_short_name)) {
        ctx.emit(0, "situation", fmt::format("你的职业:{}(按你自己的施法判断)", *label), 50);
    }
}

void label_bracketed_names(WowParseContext& ctx) {
    if (ctx.spec_map.empty() && ctx.class_map.empty()) return;
    // The same few names recur in many lines: each one's label worked out once.
    TextMap<std::optional<std::string>> labels;
    for (auto& e : ctx.events) {
        const std::string& d = e.description;
        if (d.find('[') == std::string::npos) continue;
        std::string out;
        out.reserve(d.size() + 16);
        std::size_t pos = 0;
        while (true) {
            const auto open = d.find('[', pos);
            if (open == std::string::npos) {
                out.append(d, pos);
                break;
            }
            const auto close = d.find(']', open + 1);
            if (close == std::string::npos) {
                out.append(d, pos);
                break;
            }
            out.append(d, pos, close - pos);
            const std::string_view inner(d.data() + open + 1, close - open - 1);
            if (inner.find("·") == std::string_view::npos) {
                auto known = labels.find(inner);
                if (known == labels.end()) known = labels.emplace(std::string(inner), unit_class_label(ctx, inner)).first;
                if (const auto& label = known->second) {
                    out += "·";
                    out += *label;
                }
            }
            out += ']';
            pos = close + 1;
        }
        e.description = std::move(out);
    }
}

void sort_and_thin(std::vector<GameHighlightEvent>& events) {
    sort_events_by_time(events);
    std::map<std::pair<std::string, std::string>, std::uint64_t> last;
    std::vector<GameHighlightEvent> kept;
    kept.reserve(events.size());
    for (auto& e : events) {
        if (e.event_type == "spell_cast") {
            std::pair<std::string, std::string> key{e.source_name.value_or(""), e.description};
            const auto it = last.find(key);
            if (it != last.end() && sat_sub(e.t_ms, it->second) <= 250) continue;
            last.insert_or_assign(std::move(key), e.t_ms);
        }
        kept.push_back(std::move(e));
    }
    events = std::move(kept);
}

}  // namespace velkaro::game_parsers::wow
