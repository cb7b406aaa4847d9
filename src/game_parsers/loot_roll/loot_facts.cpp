// Loot items told as the recording's loot summary and one timed fact per item.
#include "game_parsers/loot_roll/loot_facts.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velkaro::loot_roll {
namespace {

const char* choice_label(std::string_view word) {
    if (word == "need") return "需求";
    if (word == "greed") return "贪婪";
    return "放弃";
}

constexpr std::string_view kRulesParagraph =
    "需求 = 真想要才点;贪婪 = 这件自己用不上或不想要、让给需要的人,没人需求时才在点贪婪的人里掷骰。有人需求时东西归需求的人,"
    "和贪婪掷几点无关 —— 你点贪婪的那些不是输了,别讲成拼点数、没赢、差一点、骰子不帮忙,也别替他可惜。";
constexpr std::string_view kLimitsParagraph =
    "每件装备怎么分的见各自那一刻的「分装备」事实。只讲读到的;装备适不适合谁、谁该不该需求,记录里没有,不要评,"
    "也不要替人下「乱需求」这类结论;队友不提名字";

}  // namespace

std::pair<double, std::string> build_loot_item_fact(const LootItem& it) {
    const double t = it.tWin ? *it.tWin : it.tFirst;
    const std::uint64_t n = it.need, g = it.greed, p = it.pass;
    std::vector<std::string> parts;
    if (n + g > 0) {
        if (n == 0) parts.push_back(fmt::format("{} 人掷骰,都选了贪婪", n + g));
        else if (g == 0) parts.push_back(fmt::format("{} 人掷骰,都选了需求", n + g));
        else parts.push_back(fmt::format("{} 人掷骰:需求 {} 人、贪婪 {} 人", n + g, n, g));
    }
    if (p > 0) parts.push_back(fmt::format("{} 人放弃", p));
    if (it.mine == "need") parts.push_back("你选的是需求(想要)");
    else if (it.mine == "greed") parts.push_back("你选的是贪婪(自己不要)");
    else if (it.mine == "pass") parts.push_back("你选的是放弃");
    if (n > 0) parts.push_back("有人需求,需求优先");
    else if (g > 0) parts.push_back("没人需求,点贪婪的人掷骰");

    const bool need_kind = std::any_of(it.points.begin(), it.points.end(), [](const RollPoint& x) { return x.need; });
    std::vector<const RollPoint*> of_kind;
    for (const auto& x : it.points) {
        if (x.need == need_kind) of_kind.push_back(&x);
    }
    if (!of_kind.empty()) {
        std::vector<std::string> mine, mates;
        for (const auto* x : of_kind) (x->mine ? mine : mates).push_back(std::to_string(x->pts));
        if (!mine.empty()) parts.push_back(fmt::format("你掷出 {} 点", fmt::join(mine, "、")));
        if (!mates.empty()) {
            parts.push_back(fmt::format("点{}的队友掷出 {} 点", need_kind ? "需求" : "贪婪", fmt::join(mates, "、")));
        }
        const std::uint64_t expected = need_kind ? n : g;
        if (of_kind.size() < expected) {
            if (it.winner == "mate" && of_kind.front()->mine) parts.push_back("拿走的那位的点数没读到");
            else if (it.winner == "me" && mine.empty()) parts.push_back("你自己的点数没读到");
            else parts.push_back(fmt::format("还有 {} 人的点数没读到", expected - of_kind.size()));
        }
    }
    if (it.winner == "me") parts.push_back("归你了");
    else if (it.winner == "mate") parts.push_back(n > 0 ? "归点需求的队友" : "归了点贪婪的队友");
    else parts.push_back("结果没读到");

    const std::string boss = it.boss.empty() ? std::string() : fmt::format("({} 的掉落)", it.boss);
    return {t, fmt::format("分装备{}:「{}」—— {}", boss, it.item, fmt::join(parts, ";"))};
}

std::optional<LootSummary> build_loot_summary(const std::vector<LootItem>& items) {
    if (items.empty()) return std::nullopt;
    std::string s = fmt::format("录像类型:掷骰记录 —— 首领掉落里读到 {} 件装备的分配。", items.size());
    std::vector<std::string> choices;
    for (std::string_view word : {"need", "greed", "pass"}) {
        const auto count = std::count_if(items.begin(), items.end(), [&](const LootItem& i) { return i.mine == word; });
        if (count > 0) choices.push_back(fmt::format("{} {} 次", choice_label(word), count));
    }
    if (!choices.empty()) s += fmt::format("你的选择:{}。", fmt::join(choices, "、"));
    std::vector<std::string> won, needed;
    for (const auto& i : items) {
        if (i.winner == "me") won.push_back(i.item);
        if (i.need > 0) needed.push_back(i.item);
    }
    s += won.empty() ? std::string("没有到你手里的。") : fmt::format("到你手里 {} 件:{}。", won.size(), fmt::join(won, "、"));
    s += needed.empty() ? std::string("读到的这几件没有人点需求。")
                        : fmt::format("有人点需求的 {} 件:{}。", needed.size(), fmt::join(needed, "、"));
    s += kRulesParagraph;
    s += kLimitsParagraph;
    LootSummary out{std::move(s), {}};
    for (const auto& i : items) out.events.push_back(build_loot_item_fact(i));
    return out;
}

Json loot_facts_reply(const std::vector<LootItem>& items) {
    Json reply = Json::object();
    const auto summary = build_loot_summary(items);
    reply["summary"] = summary ? summary->summary : std::string();
    Json events = Json::array();
    if (summary) {
        for (const auto& [t, desc] : summary->events) {
            events.push_back(Json{{"t", std::isfinite(t) ? Json(t) : Json(nullptr)}, {"desc", desc}});
        }
    }
    reply["events"] = std::move(events);
    return reply;
}

}  // namespace velkaro::loot_roll
