// The narrative plan: focus items from the game events, whether the narration tells them,
// and the focus fix prompt.
#include "director/narrative/narrative.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/story_moments.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/payload_command.h"
#include "settings/prompt_pack.h"
#include "util/protected.h"
#include "util/record_reader.h"
#include "util/record_writer.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The quest-route paragraph of a quest-line recording ("录像类型:任务线攻略 —— …用了 6 分 15 秒。
// 各环用时:第 1 环 2 分钟;… 最费时间的是第 2 环,… 整条路线:甲地 → 乙地 → 甲地。").
VK_PROTECTED_TEXT(kSummaryPrefix, "录像类型:任务线攻略");
VK_PROTECTED_TEXT(kOverviewPrefix, "副本概况");
VK_PROTECTED_TEXT(kLootPrefix, "战利品");
VK_PROTECTED_PATTERN(kTotalTime, R"(用了\s*(?:(\+?\d+)\s*分(?:钟)?(?:\s*(\+?\d+)\s*秒)?|(\+?\d+)\s*秒))");
VK_PROTECTED_PATTERN(kCostlyStage, R"(最费时间的是第\s*(\+?\d+)\s*环)");
VK_PROTECTED_PATTERN(kStageTimes, R"(第\s*(\+?\d+)\s*环\s*(\+?\d+)\s*分)");
VK_PROTECTED_PATTERN(kOverviewCount, R"((\+?\d+)\s*(?:个首领|位首领|场首领战|场战斗))");
VK_PROTECTED_TEXT(kRouteMarker, "整条路线:");
VK_PROTECTED_WORDS(kCostlyWords, "最费时间", "最费时", "最慢", "最久", "花时间最多");
VK_PROTECTED_WORDS(kLootWords, "掉落", "战利品", "掉了", "装备", "拾取");
VK_PROTECTED_WORDS(kStopSuffixes, "营地", "哨站", "要塞", "城", "镇", "村", "港");
VK_PROTECTED_WORDS(kFocusLabels, "总用时", "最费时的一环", "路线", "首领数", "战利品");

std::string_view label(std::size_t k) { return kFocusLabels.get()[k]; }

// The persona's sections that hold its rules, and the pieces that are no rule.
VK_PROTECTED_WORDS(kPersonaSectionWords, "原则", "信条", "规矩", "底线", "习惯", "口头禅");
VK_PROTECTED_WORDS(kCreedStopWords, "示例", "例如", "比如", "如下");
// A line that reads text off the screen.
VK_PROTECTED_PATTERN(kUiRead, R"(屏幕上|画面上写|上面写着|写着|显示着|提示(?:说|写)|弹出)");
// Digit runs of a card's fact.
VK_PLAIN_PATTERN(kNumberRun, R"(\d{1,3})");
// The summary line: eight labels and a separator, then the focus label and three marks.
VK_PROTECTED_WORDS(kReportLabels, "钩子", " 兑现", " 收尾", " 卡片", "/", " 读屏", " 配音句", " 信条", "条", " 重点", "/",
                   "「", "」");

// An unsigned 32-bit number: an optional "+", then ASCII digits only.
std::optional<std::uint64_t> read_count(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return read_plus_count<std::uint32_t>(*text);
}

std::string first_n_chars(std::string_view s, std::size_t n) {
    const auto cps = utf8_code_points(s);
    return utf8_from_code_points(std::span<const char32_t>(cps.data(), std::min(n, cps.size())));
}

bool is_true(const DirSeg& seg, std::string_view key) {
    const Json* v = seg.extra_value(key);
    return v && v->is_boolean() && v->get<bool>();
}

// The numeral class of a character: 1 ASCII digit, 2 Chinese numeral, 0 neither.
int numeral_class(char32_t c) {
    if (c >= '0' && c <= '9') return 1;
    if (std::u32string_view(U"零一二三四五六七八九十百千两").find(c) != std::u32string_view::npos) return 2;
    return 0;
}

// Whether `hay` holds `needle` where it does not continue a number of the same kind.
bool contains_phrase(std::string_view hay, std::string_view needle) {
    char32_t first = 0;
    decode_utf8_scalar(needle, 0, first);
    const int cls = numeral_class(first);
    for (std::size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) {
        if (cls == 0 || p == 0) return true;
        std::size_t q = p - 1;
        while (q > 0 && (static_cast<unsigned char>(hay[q]) & 0xC0) == 0x80) --q;
        char32_t before = 0;
        decode_utf8_scalar(hay, q, before);
        if (numeral_class(before) != cls) return true;
    }
    return false;
}

}  // namespace

std::string strip_whitespace(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t n = decode_utf8_scalar(text, i, c);
        if (!is_unicode_white_space(c)) out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

bool focus_needs_met(const std::vector<std::vector<std::string>>& needs, std::string_view text) {
    if (needs.empty()) return false;
    const std::string hay = strip_whitespace(text);
    for (const auto& need : needs) {
        bool met = false;
        for (const auto& phrase : need) {
            if (phrase.empty()) continue;
            const std::string p = strip_whitespace(phrase);
            if (!p.empty() && contains_phrase(hay, p)) {
                met = true;
                break;
            }
        }
        if (!met) return false;
    }
    return true;
}

std::vector<std::string> kept_narrations(const std::vector<DirSeg>& segs) {
    std::vector<std::string> out;
    for (const auto& s : segs)
        if (s.keep) out.push_back(s.narration);
    return out;
}

std::string chinese_numeral(std::uint64_t n) {
    static constexpr std::string_view kD[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    if (n > 999) return std::to_string(n);
    if (n < 10) return std::string(kD[n]);
    if (n < 20) return "十" + (n % 10 ? std::string(kD[n % 10]) : std::string());
    if (n < 100) return std::string(kD[n / 10]) + "十" + (n % 10 ? std::string(kD[n % 10]) : std::string());
    const std::uint64_t h = n / 100, t = n / 10 % 10, u = n % 10;
    std::string out = std::string(kD[h]) + "百";
    if (t == 0) return u ? out + "零" + std::string(kD[u]) : out;
    out += std::string(kD[t]) + "十";
    if (u) out += kD[u];
    return out;
}

std::vector<std::string> minute_phrases(std::uint64_t n) {
    return {fmt::format("{}分", n), fmt::format("{}分", chinese_numeral(n))};
}

std::vector<FocusItem> build_focus_items(const Json& projected) {
    std::vector<std::string_view> events;
    if (projected.is_object())
        if (const auto it = projected.find("gameEvents"); it != projected.end() && it->is_array())
            for (const auto& e : *it)
                if (e.is_object())
                    if (const auto d = e.find("desc"); d != e.end() && d->is_string()) events.push_back(d->get_ref<const std::string&>());
    auto first_with = [&](std::string_view prefix) -> std::optional<std::string_view> {
        for (auto e : events)
            if (e.starts_with(prefix)) return e;
        return std::nullopt;
    };
    std::vector<FocusItem> items;
    if (const auto summary = first_with(kSummaryPrefix.get())) {
        const std::string_view text = *summary;
        if (const auto m = kTotalTime.get().find(text)) {
            std::vector<std::string> phrases;
            if (m->group(1)) {
                const std::uint64_t mins = read_count(m->group(1)).value_or(0);
                phrases = minute_phrases(mins);
                if (const auto secs = read_count(m->group(2)); secs && *secs >= 30)
                    for (auto& p : minute_phrases(mins + 1)) phrases.push_back(std::move(p));
            } else if (m->group(3)) {
                const std::uint64_t s = read_count(m->group(3)).value_or(0);
                phrases = {fmt::format("{}秒", s), fmt::format("{}秒", chinese_numeral(s))};
            }
            if (!phrases.empty()) items.push_back({"total", std::string(label(0)), {phrases}, "", {}});
        }
        if (const auto m = kCostlyStage.get().find(text)) {
            if (const auto n = read_count(m->group(1))) {
                std::vector<std::string> second(kCostlyWords.get().begin(), kCostlyWords.get().end());
                for (const auto& st : kStageTimes.get().find_all(text)) {
                    const auto k = read_count(st.group(1));
                    if (!k || *k != *n) continue;
                    if (const auto v = read_count(st.group(2)))
                        for (auto& p : minute_phrases(*v)) second.push_back(std::move(p));
                    break;
                }
                items.push_back({"costly",
                                 std::string(label(1)),
                                 {{fmt::format("第{}环", chinese_numeral(*n)), fmt::format("第{}环", *n)}, second},
                                 "",
                                 {}});
            }
        }
        const std::string_view marker = kRouteMarker.get();
        if (const auto at = text.find(marker); at != std::string_view::npos) {
            std::string_view route = text.substr(at + marker.size());
            if (const auto again = route.find(marker); again != std::string_view::npos) route = route.substr(0, again);
            if (const auto stop = route.find("。"); stop != std::string_view::npos) route = route.substr(0, stop);
            std::vector<std::string> stops;
            for (std::size_t p = 0; p <= route.size();) {
                auto q = route.find("→", p);
                if (q == std::string_view::npos) q = route.size();
                if (auto piece = trim_unicode_white(route.substr(p, q - p)); !piece.empty()) stops.emplace_back(piece);
                p = q + std::string_view("→").size();
            }
            std::vector<std::string> fresh;
            for (std::size_t i = 1; i < stops.size(); ++i)
                if (stops[i] != stops[0] && std::ranges::find(fresh, stops[i]) == fresh.end()) fresh.push_back(stops[i]);
            if (!fresh.empty()) {
                FocusItem route_item{"route", std::string(label(2)), {}, "", {}};
                for (const auto& s : fresh) {
                    route_item.needs.push_back({first_n_chars(s, 2)});
                    std::string kept = s;
                    for (std::string_view suffix : kStopSuffixes.get()) {
                        if (s.ends_with(suffix) && utf8_code_points(s.substr(0, s.size() - suffix.size())).size() >= 2) {
                            kept = s.substr(0, s.size() - suffix.size());
                            break;
                        }
                    }
                    route_item.keep.push_back(std::move(kept));
                }
                std::string fact;
                for (const auto& s : stops) fact += (fact.empty() ? "" : " → ") + s;
                route_item.fact = std::move(fact);
                items.push_back(std::move(route_item));
            }
        }
    }
    if (const auto overview = first_with(kOverviewPrefix.get())) {
        if (const auto m = kOverviewCount.get().find(*overview)) {
            if (const auto c = read_count(m->group(1))) {
                const std::string k = chinese_numeral(*c);
                items.push_back({"overview",
                                 std::string(label(3)),
                                 {{fmt::format("{}个首领", *c), fmt::format("{}个首领", k), fmt::format("{}首领", *c),
                                   fmt::format("{}首领", k), fmt::format("{}场", *c), fmt::format("{}场", k),
                                   fmt::format("{}战", k), fmt::format("{}战", *c)}},
                                 "",
                                 {}});
            }
        }
    }
    if (first_with(kLootPrefix.get()))
        items.push_back({"loot", std::string(label(4)),
                         {std::vector<std::string>(kLootWords.get().begin(), kLootWords.get().end())}, "", {}});
    return items;
}

Json write_focus_item(const FocusItem& item) {
    using F = FocusItem;
    return records::write_fields(item, "id", &F::id, "label", &F::label, "needs", &F::needs, "fact", &F::fact, "keep",
                                 &F::keep);
}

Json write_narrative_plan(const NarrativePlan& plan) {
    Json cards = Json::array();
    for (const auto& c : plan.cards) cards.push_back(Json{{"id", c.id}, {"kind", c.kind}, {"t", finite_or_null(c.t)}, {"fact", c.fact}});
    Json promise(nullptr);
    if (plan.promise)
        promise = Json{{"hook", plan.promise->hook},
                       {"at", finite_or_null(plan.promise->at)},
                       {"kind", plan.promise->kind},
                       {"card", plan.promise->card ? Json(*plan.promise->card) : Json(nullptr)}};
    Json focus = Json::array();
    for (const auto& f : plan.focus) focus.push_back(write_focus_item(f));
    Json out = Json::object();
    out["cards"] = std::move(cards);
    out["promise"] = std::move(promise);
    out["throughline"] = plan.throughline;
    out["stance"] = plan.stance;
    out["creed"] = plan.creed;
    out["focus"] = std::move(focus);
    return out;
}

Json write_narrative_report(const NarrativeReport& r) {
    Json focus = Json::array();
    for (const auto& f : r.focus) focus.push_back(Json{{"id", f.id}, {"label", f.label}, {"told", f.told}});
    Json out = Json::object();
    out["hasHook"] = r.has_hook;
    out["payoff"] = r.payoff ? Json(*r.payoff) : Json(nullptr);
    out["ending"] = r.ending ? Json(*r.ending) : Json(nullptr);
    out["cardsTold"] = r.cards_told;
    out["cardsTotal"] = r.cards_total;
    out["uiReads"] = r.ui_reads;
    out["voiced"] = r.voiced;
    out["focus"] = std::move(focus);
    out["line"] = r.line;
    return out;
}

bool is_focus_eligible(const DirSeg& seg) {
    return seg.keep && !trim_unicode_white(seg.narration).empty() && !is_true(seg, hold_key()) && !is_true(seg, "opener") &&
           !is_true(seg, "callback");
}

namespace {

Result<std::vector<DirSeg>> read_segments_of(const Json& payload) {
    static const Json absent;
    const Json* v = &absent;
    if (payload.is_object())
        if (const auto it = payload.find("segments"); it != payload.end()) v = &*it;
    if (!payload.is_object() || v == &absent) return std::unexpected(records::missing_field("segments"));
    return records::read_list_of<DirSeg>(*v, &read_dir_seg);
}

}  // namespace

bool is_voiced_line(const DirSeg& seg) {
    return seg.keep && !trim_unicode_white(seg.narration).empty() && !is_true(seg, hold_key()) && !is_true(seg, "opener");
}

namespace {

void add_creed_pieces(std::string_view content, std::vector<std::string>& creed) {
    std::u32string kept;
    int depth = 0;
    for (char32_t c : utf8_code_points(content)) {
        if (c == U'(' || c == U'（') {
            ++depth;
        } else if (c == U')' || c == U'）') {
            depth = std::max(depth - 1, 0);
        } else if (depth == 0) {
            kept += c;
        }
    }
    std::u32string piece;
    auto flush = [&] {
        const std::string text = utf8_from_code_points(piece);
        piece.clear();
        const std::string_view t = trim_unicode_white(trim_list_marker(text));
        if (utf8_code_points(t).size() < 4) return;
        for (std::string_view w : kCreedStopWords.get())
            if (t.find(w) != std::string_view::npos) return;
        creed.emplace_back(t);
    };
    for (char32_t c : kept) {
        if (c == U';' || c == U'；' || c == U'。')
            flush();
        else
            piece += c;
    }
    flush();
}

bool holds_ascii_digit(std::string_view s) { return std::ranges::any_of(s, [](char c) { return c >= '0' && c <= '9'; }); }

}  // namespace

std::vector<std::string> extract_persona_creed(std::string_view persona) {
    std::vector<std::string> creed;
    bool wanted = false;
    std::size_t pos = 0;
    while (pos < persona.size()) {
        auto nl = persona.find('\n', pos);
        if (nl == std::string_view::npos) nl = persona.size();
        std::string_view line = persona.substr(pos, nl - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        pos = nl + 1;
        const std::string_view l = trim_unicode_white(line);
        if (l.starts_with("【") || l.starts_with("[")) {
            const bool section = std::ranges::any_of(kPersonaSectionWords.get(), [&](std::string_view w) { return l.find(w) != std::string_view::npos; });
            if (!section) {
                wanted = false;
                continue;
            }
            const auto a = l.find(']'), b = l.find("】");
            const auto close = std::min(a, b);
            std::string_view content;
            if (close != std::string_view::npos) content = l.substr(close + (close == a ? 1 : std::string_view("】").size()));
            add_creed_pieces(content, creed);
            wanted = true;
            continue;
        }
        if (wanted) add_creed_pieces(l, creed);
    }
    return creed;
}

bool card_told_by(const PlanCard& card, const std::vector<const DirSeg*>& voiced) {
    for (const DirSeg* line : voiced) {
        if (!(line->t_start >= card.t - 3 && line->t_start <= card.t + 10)) continue;
        const auto spans = extract_regex_spans(line->narration, {card.fact});
        std::vector<std::string_view> plain;
        bool digit_span = false;
        for (const auto& s : spans) {
            if (holds_ascii_digit(s))
                digit_span = true;
            else
                plain.push_back(s);
        }
        std::size_t m = 0;
        for (auto s : plain)
            if (std::ranges::none_of(plain, [&](std::string_view o) { return o.size() > s.size() && o.find(s) != std::string_view::npos; }))
                ++m;
        if (m >= 2) return true;
        if (m == 1 && digit_span) return true;
        if (m == 1) {
            // Runs of at most three digits: a longer number is read three digits at a
            // time from its start (1234 gives 123 and 4).
            for (const auto& run : kNumberRun.get().find_all(card.fact)) {
                std::uint64_t n = 0;
                const auto text = run.text();
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
                if (ec != std::errc() || end != text.data() + text.size() || n < 2) continue;
                if (line->narration.find(chinese_numeral(n)) != std::string::npos) return true;
            }
        }
    }
    return false;
}

NarrativePlan build_narrative_plan(const Json& projected, const std::vector<DirSeg>& segs, std::string_view style,
                                   std::string_view story_plan, std::string_view persona) {
    NarrativePlan plan;
    const bool game = style.size() >= 4 && style.starts_with("game") && style != "game_musing";
    if (game) {
        const auto moments = collect_story_moments(projected, {});
        for (std::size_t i = 0; i < moments.size(); ++i) plan.cards.push_back({i, moments[i].kind, moments[i].t, moments[i].desc});
    }
    const auto hook = std::ranges::find_if(segs, [](const DirSeg& s) {
        return s.keep && is_true(s, hold_key()) && !trim_unicode_white(s.narration).empty();
    });
    if (hook != segs.end()) {
        PlanPromise p;
        const Json* at = hook->extra_value("hookAt");
        p.at = at && at->is_number() ? at->get<double>() : hook->t_start;
        p.hook = std::string(trim_unicode_white(hook->narration));
        p.kind = classify_hook_kind(projected, style, p.at);
        if (!p.kind.empty())
            for (const auto& c : plan.cards)
                if (c.kind == p.kind && std::fabs(c.t - p.at) <= 2.5) {
                    p.card = c.id;
                    break;
                }
        plan.promise = std::move(p);
    }
    if (auto parsed = parse_json(trim_unicode_white(story_plan)); parsed && parsed->is_object()) {
        if (const auto chosen = parsed->find("chosen"); chosen != parsed->end() && chosen->is_object()) {
            if (const auto t = chosen->find("throughline"); t != chosen->end() && t->is_string()) plan.throughline = t->get<std::string>();
            if (const auto t = chosen->find("stance"); t != chosen->end() && t->is_string()) plan.stance = t->get<std::string>();
        }
    }
    plan.creed = extract_persona_creed(persona);
    plan.focus = build_focus_items(projected);
    return plan;
}

NarrativeReport build_narrative_report(const NarrativePlan& plan, const std::vector<DirSeg>& segs) {
    NarrativeReport r;
    std::vector<const DirSeg*> voiced;
    for (const auto& s : segs)
        if (is_voiced_line(s)) voiced.push_back(&s);
    std::ranges::stable_sort(voiced, [](const DirSeg* a, const DirSeg* b) { return a->t_start < b->t_start; });
    for (const auto& c : plan.cards)
        if (card_told_by(c, voiced)) r.cards_told.push_back(c.id);
    if (plan.promise && plan.promise->card) {
        const auto card = std::ranges::find_if(plan.cards, [&](const PlanCard& c) { return c.id == *plan.promise->card; });
        if (card != plan.cards.end()) {
            r.payoff = card_told_by(*card, voiced);
            const auto spans = extract_regex_spans(plan.promise->hook, {card->fact});
            bool ending = false;
            for (std::size_t k = 0; k < 2 && k < voiced.size() && !ending; ++k) {
                const std::string& text = voiced[voiced.size() - 1 - k]->narration;
                ending = std::ranges::any_of(spans, [&](const std::string& s) {
                    return !holds_ascii_digit(s) && text.find(s) != std::string::npos;
                });
            }
            r.ending = ending;
        }
    }
    for (const DirSeg* v : voiced)
        if (kUiRead.get().is_match(v->narration)) ++r.ui_reads;
    const std::string k = join_texts(kept_narrations(segs), "。");
    for (const auto& f : plan.focus) r.focus.push_back({f.id, f.label, focus_needs_met(f.needs, k)});
    r.has_hook = plan.promise.has_value();
    r.cards_total = plan.cards.size();
    r.voiced = voiced.size();

    const auto L = kReportLabels.get();
    auto mark = [](std::optional<bool> v) -> std::string { return !v ? "—" : *v ? "✓" : "✗"; };
    std::string line = std::string(L[0]) + (r.has_hook ? "✓" : "—") + std::string(L[1]) + mark(r.payoff) + std::string(L[2]) +
                       mark(r.ending) + std::string(L[3]) + std::to_string(r.cards_told.size()) + std::string(L[4]) +
                       std::to_string(r.cards_total);
    if (!plan.cards.empty()) {
        std::vector<std::string> shown;
        for (const auto& c : plan.cards)
            shown.push_back(c.kind + (std::ranges::find(r.cards_told, c.id) != r.cards_told.end() ? "✓" : "✗"));
        line += "(" + join_texts(shown, " ") + ")";
    }
    line += std::string(L[5]) + std::to_string(r.ui_reads) + std::string(L[6]) + std::to_string(r.voiced) + std::string(L[7]) +
            std::to_string(plan.creed.size()) + std::string(L[8]);
    if (!plan.focus.empty()) {
        std::vector<std::string> shown;
        std::size_t told = 0;
        for (const auto& f : r.focus) {
            told += f.told ? 1 : 0;
            shown.push_back(f.label + (f.told ? "✓" : "✗"));
        }
        line += std::string(L[9]) + std::to_string(told) + std::string(L[10]) + std::to_string(plan.focus.size()) +
                std::string(L[11]) + join_texts(shown, " ") + std::string(L[12]);
    }
    r.line = std::move(line);
    return r;
}

Result<Json> director_narrative_report(const Json& payload) {
    static const Json null_value;
    const Json* segs_json = &null_value;
    if (payload.is_object())
        if (const auto it = payload.find("segments"); it != payload.end()) segs_json = &*it;
    auto segs = records::read_list_of<DirSeg>(*segs_json, &read_dir_seg);
    if (!segs) return fail("director_narrative_report: {}", segs.error().message);
    auto text = [&](const char* key) -> std::string {
        if (!payload.is_object()) return {};
        const auto it = payload.find(key);
        return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const Json projected = payload.is_object() && payload.contains("projected") ? payload["projected"] : Json(nullptr);
    const NarrativePlan plan = build_narrative_plan(projected, *segs, text("style"), text("storyPlan"), text("persona"));
    const NarrativeReport report = build_narrative_report(plan, *segs);
    Json out = Json::object();
    out["plan"] = write_narrative_plan(plan);
    out["report"] = write_narrative_report(report);
    return out;
}

Result<Json> director_focus_fix(const Json& payload, const Json& pack) {
    auto segs = read_segments_of(payload);
    if (!segs) return fail("director_focus_fix: {}", segs.error().message);
    const Json projected = payload.contains("projected") ? payload["projected"] : Json(nullptr);
    const auto items = build_focus_items(projected);
    const std::string narration = join_texts(kept_narrations(*segs), "。");
    const auto item = std::ranges::find_if(items, [&](const FocusItem& f) { return !f.fact.empty() && !focus_needs_met(f.needs, narration); });
    const Json nothing = Json{{"need", false}};
    if (item == items.end()) return nothing;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < segs->size(); ++i)
        if (is_focus_eligible((*segs)[i])) candidates.push_back(i);
    std::ranges::stable_sort(candidates, [&](std::size_t a, std::size_t b) { return (*segs)[a].t_start < (*segs)[b].t_start; });
    std::optional<std::size_t> target;
    if (const auto costly = std::ranges::find_if(items, [](const FocusItem& f) { return f.id == "costly"; });
        costly != items.end() && !costly->needs.empty()) {
        for (const std::size_t c : candidates) {
            const std::string text = strip_whitespace((*segs)[c].narration);
            for (const auto& phrase : costly->needs.front()) {
                if (text.find(strip_whitespace(phrase)) != std::string::npos) {
                    target = c;
                    break;
                }
            }
            if (target) break;
        }
    }
    if (!target) {
        if (candidates.empty()) return nothing;
        target = candidates.front();
    }
    std::string lang = "zh";
    if (const auto it = payload.find("lang"); it != payload.end() && it->is_string()) lang = it->get<std::string>();
    const std::string line(trim_unicode_white((*segs)[*target].narration));
    auto prompt = fill_prompt_template(pack, "focusFixRoute",
                                       {{"route", item->fact},
                                        {"line", line},
                                        {"maxLen", std::to_string(utf8_code_points(line).size() + 18)},
                                        {"langName", std::string(lookup_narration_language(lang).name)}});
    if (!prompt) return std::unexpected(prompt.error());
    Json out = Json::object();
    out["need"] = true;
    out["idx"] = *target;
    out["id"] = item->id;
    out["label"] = item->label;
    out["prompt"] = std::move(*prompt);
    out["needs"] = item->needs;
    out["keep"] = item->keep;
    return out;
}

Result<Json> director_focus_lands(const Json& payload) {
    if (!payload.is_object() || !payload.contains("needs"))
        return fail("director_focus_lands: {}", records::missing_field("needs").message);
    auto needs = records::read_list_of<std::vector<std::string>>(payload["needs"], &records::read_text_list);
    if (!needs) return fail("director_focus_lands: {}", needs.error().message);
    std::string text;
    if (const auto it = payload.find("text"); it != payload.end() && it->is_string()) text = it->get<std::string>();
    return Json(focus_needs_met(*needs, text));
}

Result<void> register_narrative_commands() {
    return app::register_payload_commands(app::CommandKind::Async, {
        {cmd::director_focus_fix, [](const Json& p) { return director_focus_fix(p, settings::director_pack()); }},
        {cmd::director_focus_lands, &director_focus_lands},
        {cmd::director_narrative_report, &director_narrative_report},
    });
}

}  // namespace velkaro::director
