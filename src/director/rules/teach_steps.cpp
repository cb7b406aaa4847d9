// A tutorial's teaching steps from the narration and the typed step texts, and the
// director_teach_steps command.
#include "director/rules/utf8_step.h"
#include "director/rules/teach_steps.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "director/rules/requests.h"
#include "director/rules/rule_commands.h"
#include "director/rules/text_forms.h"
#include "util/obf.h"
#include "util/protected.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Step headings the player types before the step itself ("步骤2 ...", "阶段一 ...").
VK_PROTECTED_TEXT(kStepPrefix1, "步骤");
VK_PROTECTED_TEXT(kStepPrefix2, "阶段");
// Clauses that make no label: openers and sign-offs of the narrator.
VK_PROTECTED_TEXT(kClausePrefix1, "然后");
VK_PROTECTED_TEXT(kClausePrefix2, "接着");
VK_PROTECTED_TEXT(kClausePhrase3, "大家好我是");
VK_PROTECTED_TEXT(kClausePhrase4, "记得点个赞");


constexpr std::u32string_view kWordMarks = U"，,。.；;：:！!？?—「」“”『』()（）";
constexpr std::u32string_view kClauseMarks = U"，,。.；;：:！!？?—";

std::vector<std::string> split_on(std::string_view text, std::u32string_view marks, bool white_splits) {
    std::vector<std::string> out;
    std::u32string cur;
    auto flush = [&] {
        if (white_splits) {
            if (!cur.empty()) out.push_back(utf8_text(cur));
        } else {
            std::string piece = utf8_text(cur);
            if (auto t = trim_unicode_white(piece); !t.empty()) out.emplace_back(t);
        }
        cur.clear();
    };
    for (char32_t c : utf8_code_points(text)) {
        if (marks.find(c) != std::u32string_view::npos || (white_splits && is_unicode_white_space(c))) flush();
        else cur.push_back(c);
    }
    flush();
    return out;
}

bool is_capitalised(std::string_view w) {
    if (w.empty() || w[0] < 'A' || w[0] > 'Z') return false;
    return std::all_of(w.begin(), w.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || c == '-';
    });
}
bool is_connector(std::string_view w) {
    static constexpr std::string_view kWords[] = {"a", "of", "to", "in", "for", "the", "and"};
    return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
}

std::string join(const std::vector<std::string>& words, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += words[i];
    }
    return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

double round_tenth(double t) { return std::round(t * 10) / 10; }

std::string_view tidy(std::string_view s, bool dash) {
    for (;;) {
        bool cut = false;
        for (std::string_view m : {" ", ")", "-", ".", ":", "、", "）", "："})
            if (s.starts_with(m)) {
                s.remove_prefix(m.size());
                cut = true;
            }
        if (dash && s.starts_with("—")) {
            s.remove_prefix(std::string_view("—").size());
            cut = true;
        }
        if (!cut) break;
    }
    return trim_unicode_white(s);
}

std::optional<double> finite_number(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

bool has_type(const Json& v, std::string_view type) {
    if (!v.is_object()) return false;
    auto it = v.find("type");
    return it != v.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

}  // namespace

Result<TeachStepsReq> read_teach_steps_req(const Json& v) {
    if (!v.is_object()) return std::unexpected(records::invalid_type(v, "struct TeachStepsReq"));
    return read_teach_steps_req_seq(v);
}

Result<TeachStepsReq> read_teach_steps_req_seq(const Json& v) {
    using namespace records;
    using R = TeachStepsReq;
    static const std::vector<Field<R>> fields = {
        required("gameEvents", &R::game_events, &read_json_values),
        with_default("events", &R::events, &read_json_values),
        with_default("segments", &R::segments,
                     +[](const Json& x) { return read_list_of<DirSeg>(x, &read_dir_seg); }),
        with_default("minGap", &R::min_gap, &read_number),
        with_default("maxN", &R::max_n, &read_u64),
    };
    return read_record<R>(v, "TeachStepsReq", fields, ArrayForm{.min_elements = 1});
}

std::vector<std::string> split_teach_words(std::string_view text) { return split_on(text, kWordMarks, true); }
std::vector<std::string> split_teach_clauses(std::string_view text) { return split_on(text, kClauseMarks, false); }

TeachText extract_teach_text(std::string_view narration, std::string_view quest) {
    const std::string_view nt = trim_unicode_white(narration);
    static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"「", "」"}, {"“", "”"}, {"『", "』"}, {"\"", "\""}};
    for (const auto& [open, close] : kPairs) {
        const auto o = nt.find(open);
        if (o == std::string_view::npos) continue;
        const auto c = nt.find(close, o + open.size());
        if (c == std::string_view::npos) continue;
        const std::string_view inner = trim_unicode_white(nt.substr(o + open.size(), c - o - open.size()));
        if (const auto n = char_count(inner); n >= 2 && n <= 40) return {std::string(inner), true};
    }

    auto words = split_teach_words(nt);
    words.emplace_back();
    std::vector<std::string> run, best;
    for (const auto& w : words) {
        if (is_capitalised(w)) {
            run.push_back(w);
        } else if (!w.empty() && is_connector(w)) {
            if (!run.empty()) run.push_back(w);
        } else {
            while (!run.empty() && is_connector(run.back())) run.pop_back();
            const auto caps = std::count_if(run.begin(), run.end(), [](const std::string& x) { return is_capitalised(x); });
            if (caps >= 2 && run.size() > best.size()) best = run;
            run.clear();
        }
    }
    if (!best.empty()) {
        std::size_t n = best.size();
        if (!is_unicode_blank(quest)) {
            const std::string q = lower_full(quest);
            if (contains(q, lower_full(best[0])))
                while (n > 2 && !contains(q, lower_full(best[n - 1]))) --n;
        }
        return {join(best, n), true};
    }

    const auto clauses = split_teach_clauses(nt);
    std::string chosen;
    bool found = false;
    for (const auto& c : clauses) {
        if (char_count(c) >= 4 && !c.starts_with(kClausePrefix1.get()) && !c.starts_with(kClausePrefix2.get()) &&
            !contains(c, kClausePhrase3.get()) && !contains(c, kClausePhrase4.get())) {
            chosen = c;
            found = true;
            break;
        }
    }
    if (!found) chosen = clauses.empty() ? std::string(nt) : clauses.front();
    return {first_chars(chosen, 24), false};
}

std::optional<QuestDialogItem> read_quest_dialog_item(const Json& v) {
    if (!has_type(v, "quest_dialog")) return std::nullopt;
    const auto t = finite_number(v, "t");
    if (!t) return std::nullopt;
    std::string desc = string_member(v, "desc");
    if (auto p = desc.rfind(':'); p != std::string::npos) desc.erase(0, p + 1);
    return QuestDialogItem{*t, std::move(desc)};
}

std::optional<std::string> strip_step_label(std::string_view text) {
    const std::u32string cs = u32_chars(text);
    if (cs.size() >= 3 && cs[0] == U'第') {
        const auto m = cs.find_first_of(U"步节節", 1);
        if (m != std::u32string::npos && m >= 2 && m <= 4) return std::string(tidy(utf8_text(cs.substr(m + 1)), true));
    }
    for (std::string_view prefix : {kStepPrefix1.get(), kStepPrefix2.get(), std::string_view("Step "),
                                    std::string_view("step "), std::string_view("STEP ")}) {
        if (!text.starts_with(prefix)) continue;
        std::u32string rest = u32_chars(text.substr(prefix.size()));
        std::size_t k = 0;
        while (k < rest.size() && ((rest[k] >= '0' && rest[k] <= '9') || std::u32string_view(U"一二三四五六七八九十").find(rest[k]) != std::u32string_view::npos))
            ++k;
        return std::string(tidy(utf8_text(rest.substr(k)), false));
    }
    std::size_t digits = 0;
    while (digits < cs.size() && cs[digits] >= '0' && cs[digits] <= '9') ++digits;
    if ((digits == 1 || digits == 2) && digits < cs.size() &&
        std::u32string_view(U").:）．：、").find(cs[digits]) != std::u32string_view::npos)
        return std::string(tidy(utf8_text(cs.substr(digits + 1)), true));
    return std::nullopt;
}

std::optional<TypedItem> read_typed_item(const Json& v) {
    if (!has_type(v, "typed")) return std::nullopt;
    const auto t = finite_number(v, "t");
    if (!t) return std::nullopt;
    const std::string raw = string_member(v, "text");
    const std::string text(trim_unicode_white(raw));
    const auto cs = u32_chars(text);
    const std::size_t n = cs.size();
    if (n < 2 || n > 40 || cs[0] == U'/' || cs[0] == U'\\' || contains(text, "://") || contains(text, "www.") ||
        contains(text, "@"))
        return std::nullopt;
    if (std::all_of(cs.begin(), cs.end(), [](char32_t c) {
            return is_unicode_white_space(c) || (c < 0x80 && (std::ispunct(static_cast<int>(c)) || (c >= '0' && c <= '9')));
        }))
        return std::nullopt;
    if (auto rest = strip_step_label(text)) {
        if (char_count(*rest) < 2) return std::nullopt;
        return TypedItem{*t, std::move(*rest)};
    }
    if (n < 4 || n > 30 || contains(text, "?") || contains(text, "？")) return std::nullopt;
    const char32_t last = cs.back();
    if (last == U'。' || last == U'！' || last == U'!' || last == U'.') return std::nullopt;
    return TypedItem{*t, text};
}

std::vector<const DirSeg*> find_teach_candidates(const std::vector<DirSeg>& segs, double t) {
    std::vector<const DirSeg*> out;
    for (const auto& s : segs)
        if (is_spoken(s) && s.t_start >= t - 2 && s.t_start <= t + 12) out.push_back(&s);
    std::stable_sort(out.begin(), out.end(), [](const DirSeg* a, const DirSeg* b) { return a->t_start < b->t_start; });
    return out;
}

void drop_narration_steps_near(std::vector<TeachStep>& steps, double g, double min_gap) {
    std::erase_if(steps, [&](const TeachStep& s) { return s.from != "typed" && std::abs(s.t - g) < min_gap; });
}

std::vector<TeachStep> pick_teach_steps(const std::vector<Json>& game_events, const std::vector<Json>& events,
                                        const std::vector<DirSeg>& segs, double min_gap, std::uint64_t max_n) {
    std::vector<QuestDialogItem> quests;
    for (const auto& e : game_events)
        if (auto q = read_quest_dialog_item(e)) quests.push_back(std::move(*q));
    std::stable_sort(quests.begin(), quests.end(), [](const auto& a, const auto& b) { return a.t < b.t; });

    std::vector<TeachStep> steps;
    std::vector<std::string> taken;
    for (const auto& [t, desc] : quests) {
        const auto candidates = find_teach_candidates(segs, t);
        const DirSeg* chosen = nullptr;
        for (const DirSeg* c : candidates)
            if (extract_teach_text(c->narration, desc).strong) {
                chosen = c;
                break;
            }
        if (!chosen && !candidates.empty()) chosen = candidates.front();
        if (!chosen)
            for (const auto& s : segs)
                if (is_spoken(s) && s.t_start <= t && t < s.t_end) {
                    chosen = &s;
                    break;
                }
        if (!chosen) continue;
        auto [label, strong] = extract_teach_text(chosen->narration, desc);
        if (char_count(label) < 2) continue;
        if (!strong && !steps.empty() && t - steps.back().t < 120) continue;
        const std::string lowered = lower_full(label);
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const std::string& x) { return contains(x, lowered) || contains(lowered, x); }))
            continue;
        const std::string desc_lower = lower_full(desc);
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const std::string& x) { return char_count(x) >= 4 && contains(desc_lower, x); }))
            continue;
        if (!steps.empty() && min_gap > t - steps.back().t) continue;
        taken.push_back(lowered);
        steps.push_back({round_tenth(t), std::move(label), "narration"});
    }

    std::vector<TypedItem> typed;
    for (const auto& e : events)
        if (auto item = read_typed_item(e)) typed.push_back(std::move(*item));
    std::stable_sort(typed.begin(), typed.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    std::vector<TypedItem> distinct;
    for (auto& item : typed)
        if (distinct.empty() || lower_full(distinct.back().text) != lower_full(item.text)) distinct.push_back(std::move(item));

    for (const auto& [g, text] : distinct) {
        TeachStep* best = nullptr;
        for (auto& s : steps)
            if (std::abs(s.t - g) <= 20 && (!best || std::abs(s.t - g) < std::abs(best->t - g))) best = &s;
        if (best) {
            best->label = text;
            best->from = "typed";
        } else {
            drop_narration_steps_near(steps, g, min_gap);
            steps.push_back({round_tenth(g), text, "typed"});
        }
    }
    std::stable_sort(steps.begin(), steps.end(), [](const TeachStep& a, const TeachStep& b) { return a.t < b.t; });
    if (steps.size() > max_n) steps.resize(static_cast<std::size_t>(max_n));
    return steps;
}

Result<Json> director_teach_steps(const Json& payload) {
    auto req = read_teach_steps_req_seq(payload);
    if (!req) return std::unexpected(Error{"director_teach_steps: bad payload: " + req.error().message});
    try {
        const auto steps = pick_teach_steps(req->game_events, req->events, req->segments, req->min_gap, req->max_n);
        return write_record_list(steps, &write_teach_step);
    } catch (const InternalStop& stop) {
        return std::unexpected(Error{stop.what()});
    }
}

}  // namespace velkaro::director
