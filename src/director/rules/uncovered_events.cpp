// Major game events no narration mentions: their keywords, the search over the plan and
// director_uncovered_events.
#include "director/rules/uncovered_events.h"

#include <algorithm>
#include <cmath>

#include "director/rules/checks.h"
#include "director/rules/clauses.h"
#include "director/rules/list_ops.h"
#include "director/rules/rule_commands.h"
#include "director/rules/requests.h"
#include "director/rules/text_forms.h"
#include "util/obf.h"
#include "util/protected.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Labels: flag, kill/assist, duel, heal, death, typed, written (CJK), written (words), pointer.
VK_PROTECTED_WORDS(kKindLabels, "夺旗", "击杀", "决斗", "治疗", "阵亡", "打字", "屏幕文字", "On-screen text", "指向");
VK_PROTECTED_WORDS(kKillWords, "击杀", "杀了", "干掉", "拿下", "秒了", "带走", "收割", "人头", "斩杀", "灭了", "打死",
                   "弄死", "放倒", "解决", "收掉", "终结", "击倒", "反杀", "送走", "撂倒", "搞定", "击败", "打爆", "砍翻",
                   "秒杀", "shut down");
VK_PROTECTED_WORDS(kDuelWords, "单挑", "决斗", "切磋", "对决", "一对一", "赢了", "输了", "残血", "险胜");
VK_PROTECTED_WORDS(kHealWords, "治疗", "加血", "回血", "抬血");
VK_PROTECTED_WORDS(kDeathList, "阵亡", "死了", "挂了", "倒地", "被杀", "牺牲", "跪了", "没了");
VK_PROTECTED_TEXT(kDeathWord, "跑尸");
VK_PROTECTED_TEXT(kSuffixVeto, "任务");
VK_PROTECTED_TEXT(kPieceSeparator, " | ");
VK_PROTECTED_TEXT(kPairTrigger, "宝箱");
VK_PROTECTED_TEXT(kListTrigger, "副本");
VK_PROTECTED_WORDS(kListWords, "首领", "老一", "老二", "老三", "团灭", "开怪", "拉怪", "小怪", "通关");

enum KindLabel { kFlag, kKill, kDuel, kHeal, kDeath, kTyped, kWrittenCjk, kWrittenWords, kPointer };
std::string kind_label(KindLabel k) { return std::string(kKindLabels.get()[k]); }

bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }


// The pieces between characters that are not alphanumeric, empty pieces dropped.
std::vector<std::string> alnum_words(std::string_view text) {
    std::vector<std::string> words;
    std::u32string cur;
    for (char32_t c : utf8_code_points(text)) {
        if (is_alphanumeric(c)) {
            cur.push_back(c);
        } else if (!cur.empty()) {
            words.push_back(utf8_text(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) words.push_back(utf8_text(cur));
    return words;
}

void add_words(std::vector<std::string>& out, std::span<const std::string_view> words) {
    for (auto w : words) out.emplace_back(w);
}

std::string_view before(std::string_view text, std::string_view mark) {
    auto p = text.find(mark);
    return p == std::string_view::npos ? text : text.substr(0, p);
}

std::optional<EventKeywords> other_kind_keywords(const MajorEvent& ev, bool english) {
    std::string_view cut = before(ev.desc, "【");
    if (auto p = cut.rfind(": "); p != std::string_view::npos) cut = cut.substr(p + 2);
    cut = before(before(cut, "("), "（");
    const std::string subject(trim_unicode_white(cut));
    const std::u32string sc = u32_chars(subject);
    if (sc.size() < 2) return std::nullopt;
    if (english && std::any_of(sc.begin(), sc.end(), is_ideograph)) return std::nullopt;
    EventKeywords out{subject, {lower_full(subject)}};
    if (sc.size() == 4 && sc[2] != U'之') out.keywords.push_back(utf8_text(sc.substr(2)));
    const auto first_non_ascii = std::find_if(sc.begin(), sc.end(), [](char32_t c) { return c >= 0x80; });
    const std::u32string suffix(first_non_ascii, sc.end());
    if (ev.desc.find(kSuffixVeto.get()) == std::string::npos && suffix.size() >= 2 && suffix.size() < sc.size() &&
        std::none_of(suffix.begin(), suffix.end(), [](char32_t c) { return c < 0x80; }))
        out.keywords.push_back(utf8_text(suffix));
    const std::string_view sep = kPieceSeparator.get();
    std::string_view rest = ev.desc;
    for (auto p = rest.find(sep); p != std::string_view::npos;) {
        rest = rest.substr(p + sep.size());
        p = rest.find(sep);
        std::string_view piece = before(p == std::string_view::npos ? rest : rest.substr(0, p), "类");
        const std::u32string pc = u32_chars(piece);
        if (pc.size() >= 2 && pc.size() <= 8 && std::all_of(pc.begin(), pc.end(), [](char32_t c) { return c >= 0x80; })) {
            out.keywords.emplace_back(piece);
            if (pc.size() >= 3) out.keywords.push_back(utf8_text(pc.substr(pc.size() - 2)));
        }
    }
    if (ev.desc.find(kPairTrigger.get()) != std::string::npos) {
        out.keywords.push_back(VK_TEXT("开箱"));
        out.keywords.push_back(VK_TEXT("战利"));
    }
    if (ev.desc.find(kListTrigger.get()) != std::string::npos) add_words(out.keywords, kListWords.get());
    return out;
}

bool is_major_kind(std::string_view kind) {
    return kind == "kill" || kind == "duel" || kind == "flag" || kind == "assist" || kind == "death";
}

// The narration of one segment in the three forms the mention tests read.
struct NarrationForms {
    std::string lowered;
    std::string compact;
    std::string word_line;
};

bool contains_any(std::string_view text, const std::vector<std::string>& keywords) {
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](const std::string& k) { return text.find(k) != std::string_view::npos; });
}

double overlap(const DirSeg& s, double a, double b) { return std::max(0.0, std::min(s.t_end, b) - std::max(s.t_start, a)); }

}  // namespace

Result<MajorEvent> read_major_event(const Json& v) {
    using namespace records;
    static const std::vector<Field<MajorEvent>> fields = {
        required("t", &MajorEvent::t, &read_number),
        required("desc", &MajorEvent::desc, &read_text),
        with_default("kind", &MajorEvent::kind, &read_text),
        with_default("dur", &MajorEvent::dur, &read_number),
    };
    return read_record<MajorEvent>(v, "MajorEvent", fields, ArrayForm{.min_elements = 2});
}

std::string_view english_class_name(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {"战士", "warrior"}, {"骑士", "paladin"}, {"圣骑士", "paladin"}, {"猎人", "hunter"}, {"盗贼", "rogue"},
        {"潜行者", "rogue"}, {"牧师", "priest"}, {"死骑", "death knight"}, {"死亡骑士", "death knight"},
        {"萨满", "shaman"}, {"萨满祭司", "shaman"}, {"法师", "mage"}, {"术士", "warlock"}, {"小德", "druid"},
        {"德鲁伊", "druid"}, {"武僧", "monk"}, {"瞎子", "demon hunter"}, {"恶魔猎手", "demon hunter"},
        {"恶魔猎人", "demon hunter"}, {"唤魔师", "evoker"},
    };
    for (const auto& [zh, en] : kTable)
        if (zh == text) return en;
    return {};
}

std::optional<EventKeywords> event_keywords(const MajorEvent& ev, bool english) {
    const std::string& kind = ev.kind;
    if (kind == "flag") return EventKeywords{kind_label(kFlag), {"旗", "flag"}};
    if (kind == "kill" || kind == "assist") {
        EventKeywords out{kind_label(kKill), {}};
        add_words(out.keywords, kKillWords.get());
        for (const char* w : {"down", "dead", "killed", "kill", "got him", "got her", "finished"}) out.keywords.emplace_back(w);
        return out;
    }
    if (kind == "duel") {
        EventKeywords out{kind_label(kDuel), {}};
        const auto duel = kDuelWords.get();
        add_words(out.keywords, duel.subspan(0, 5));
        out.keywords.emplace_back("1 血");
        add_words(out.keywords, duel.subspan(5));
        for (const char* w : {"duel", "lost", "won", "1 hp", "one hp"}) out.keywords.emplace_back(w);
        return out;
    }
    if (kind == "heal") {
        EventKeywords out{kind_label(kHeal), {"奶"}};
        add_words(out.keywords, kHealWords.get());
        out.keywords.emplace_back("heal");
        return out;
    }
    if (kind == "death") {
        EventKeywords out{kind_label(kDeath), {}};
        add_words(out.keywords, kDeathList.get());
        for (const char* w : {"躺", "倒", "死"}) out.keywords.emplace_back(w);
        out.keywords.emplace_back(kDeathWord.get());
        for (const char* w : {"died", "dead", "down", "i'm out", "spirit"}) out.keywords.emplace_back(w);
        return out;
    }
    if (kind == "typed") {
        const std::u32string a = alnum_chars(ev.desc);
        if (a.size() < 4) return std::nullopt;
        EventKeywords out{kind_label(kTyped), {}};
        for (std::size_t i = 0; i + 4 <= a.size(); ++i) out.keywords.push_back(utf8_text(a.substr(i, 4)));
        return out;
    }
    if (kind == "written") {
        const std::u32string a = alnum_chars(ev.desc);
        if (a.size() < 2) return std::nullopt;
        if (std::any_of(a.begin(), a.end(), is_east_asian_char)) {
            if (english) return std::nullopt;
            const std::size_t w = std::min<std::size_t>(a.size(), 4);
            EventKeywords out{kind_label(kWrittenCjk), {}};
            for (std::size_t i = 0; i + w <= a.size(); ++i) out.keywords.push_back(lower_full(utf8_text(a.substr(i, w))));
            return out;
        }
        const auto words = alnum_words(lower_full(ev.desc));
        if (words.empty()) return std::nullopt;
        EventKeywords out{kind_label(kWrittenWords), {}};
        if (words.size() > 3) {
            for (std::size_t i = 0; i + 1 < words.size(); ++i)
                out.keywords.push_back(" " + words[i] + " " + words[i + 1] + " ");
        } else {
            std::string k = " ";
            for (const auto& w : words) k += w + " ";
            out.keywords.push_back(std::move(k));
        }
        return out;
    }
    if (kind == "pointer") {
        const std::string subject = lower_full(trim_unicode_white(before(ev.desc, "·")));
        const std::u32string sc = u32_chars(subject);
        if (sc.size() < 2) return std::nullopt;
        const std::string_view c = english_class_name(subject);
        if (english && c.empty() && std::any_of(sc.begin(), sc.end(), is_ideograph)) return std::nullopt;
        EventKeywords out{kind_label(kPointer), {subject}};
        if (!c.empty()) out.keywords.emplace_back(c);
        return out;
    }
    return other_kind_keywords(ev, english);
}

ScriptCounts count_narration_scripts(const std::vector<DirSeg>& segs) {
    ScriptCounts n;
    for (const auto& s : segs) {
        if (!s.keep) continue;
        for (char32_t c : utf8_code_points(s.narration)) {
            if (is_east_asian_char(c)) ++n.cjk;
            else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++n.ascii_letters;
        }
    }
    return n;
}

std::vector<UncoveredEvent> find_uncovered_events(const std::vector<DirSeg>& segs, const std::vector<MajorEvent>& events) {
    const ScriptCounts scripts = count_narration_scripts(segs);
    const bool english = 3 * scripts.cjk < scripts.ascii_letters;

    std::vector<NarrationForms> forms(segs.size());
    std::vector<bool> usable(segs.size());
    for (std::size_t j = 0; j < segs.size(); ++j) {
        auto& f = forms[j];
        f.lowered = lower_full(segs[j].narration);
        f.compact = utf8_text(alnum_chars(f.lowered));
        f.word_line = " ";
        for (const auto& w : alnum_words(f.lowered)) f.word_line += w + " ";
        usable[j] = is_spoken(segs[j]) && !is_flagged(segs[j]);
    }
    // The usable segment with the largest overlap of the span (ties go to the later one).
    auto best_overlap = [&](double a, double b, const std::vector<UncoveredEvent>* skip_taken) {
        std::optional<std::size_t> target;
        double best = 0;
        for (std::size_t j = 0; j < segs.size(); ++j) {
            if (!usable[j]) continue;
            if (skip_taken && std::any_of(skip_taken->begin(), skip_taken->end(),
                                          [&](const UncoveredEvent& r) { return r.idx == j; }))
                continue;
            const double o = overlap(segs[j], a, b);
            if (o > 0 && (!target || o >= best)) {
                target = j;
                best = o;
            }
        }
        return target;
    };

    std::vector<UncoveredEvent> out;
    std::vector<std::pair<std::string, double>> seen;
    auto record_at = [&](std::size_t j) -> UncoveredEvent* {
        for (auto& r : out)
            if (r.idx == j) return &r;
        return nullptr;
    };

    for (const MajorEvent& ev : events) {
        auto kw = event_keywords(ev, english);
        if (!kw) continue;
        const double t = ev.t;
        if (ev.kind == "pointer" || ev.kind == "written") {
            const double a = t, b = t + std::max(ev.dur, 1.0);
            bool mentioned = false;
            for (std::size_t j = 0; j < segs.size() && !mentioned; ++j) {
                if (!segs[j].keep || overlap(segs[j], a, b) <= 0) continue;
                if (ev.kind == "pointer") {
                    mentioned = contains_any(forms[j].lowered, kw->keywords);
                } else {
                    for (const auto& k : kw->keywords)
                        if ((k.starts_with(' ') ? forms[j].word_line : forms[j].compact).find(k) != std::string::npos) {
                            mentioned = true;
                            break;
                        }
                }
            }
            if (mentioned) continue;
            const auto target = best_overlap(a, b, nullptr);
            if (!target) continue;
            std::string role;
            if (english) role = std::string(english_class_name(trim_unicode_white(before(ev.desc, "·"))));
            if (auto* r = record_at(*target))
                r->also.push_back({t, ev.desc, kw->label, ev.kind, std::move(role)});
            else
                out.push_back({t, ev.desc, *target, kw->label, ev.kind, {}, std::move(role)});
            continue;
        }

        // Window path.
        if (std::any_of(seen.begin(), seen.end(),
                        [&](const auto& s) { return s.first == kw->label && std::abs(s.second - t) < 3; }))
            continue;
        seen.emplace_back(kw->label, t);
        double horizon = t + 10;
        for (const auto& other : events)
            if (is_major_kind(other.kind) && other.t > t + 0.5) horizon = std::min(horizon, other.t);
        bool mentioned = false;
        for (std::size_t j = 0; j < segs.size() && !mentioned; ++j) {
            if (!segs[j].keep || segs[j].t_start < t - 4 || segs[j].t_start > horizon) continue;
            mentioned = contains_any(forms[j].lowered, kw->keywords) ||
                        (ev.kind == "typed" && contains_any(forms[j].compact, kw->keywords));
        }
        if (mentioned) continue;
        bool joined = false;
        for (auto& r : out) {
            const DirSeg& s = segs[r.idx];
            if ((std::abs(r.t - t) <= 3 || (t >= s.t_start && t < s.t_end - 1.5)) && t + 8 >= s.t_start) {
                r.also.push_back({t, ev.desc, kw->label, ev.kind, {}});
                joined = true;
                break;
            }
        }
        if (joined) continue;

        auto can_take = [&](std::size_t j) {
            const DirSeg& s = segs[j];
            if (!is_spoken(s) || s.extra_value("keyWord") || is_flagged(s)) return false;
            if (const Json* pre = s.extra_value("pre"); pre && pre->is_number() && std::isfinite(pre->get<double>()))
                return false;
            if (s.at && std::abs(*s.at - t) > 3 &&
                std::any_of(events.begin(), events.end(), [&](const MajorEvent& e) { return std::abs(e.t - *s.at) < 1; }))
                return false;
            return std::none_of(out.begin(), out.end(),
                                [&](const UncoveredEvent& r) { return r.idx == j || (r.t <= t && r.idx >= j); });
        };
        auto anchor_between = [&](double upto) {
            return std::any_of(segs.begin(), segs.end(), [&](const DirSeg& s) {
                return s.extra_value("keyWord") && s.at && *s.at > t && *s.at <= upto;
            });
        };
        std::optional<std::size_t> choice;
        for (std::size_t j = 0; j < segs.size() && !choice; ++j)
            if (segs[j].t_start >= t - 0.5 && segs[j].t_start <= t + 8 && can_take(j) && !anchor_between(segs[j].t_start))
                choice = j;
        for (std::size_t j = 0; j < segs.size() && !choice; ++j)
            if (segs[j].t_start <= t + 0.5 && segs[j].t_end > t + 0.5 && segs[j].t_end - (t + 0.8) >= 1.5 && can_take(j))
                choice = j;
        if (choice) out.push_back({t, ev.desc, *choice, kw->label, ev.kind, {}, {}});
    }

    // Caps: as many events per segment as its length allows, weightiest first.
    std::vector<UncoveredAlso> leftovers;
    for (auto& r : out) {
        const DirSeg& s = segs[r.idx];
        const double len = s.t_end - s.t_start;
        const std::size_t n = len >= 7.5 ? 3 : len >= 5 ? 2 : 1;
        if (r.also.size() < n) continue;
        std::vector<UncoveredAlso> cands;
        cands.push_back({r.t, r.desc, r.name, r.kind, r.role});
        cands.insert(cands.end(), r.also.begin(), r.also.end());
        std::stable_sort(cands.begin(), cands.end(), [](const UncoveredAlso& a, const UncoveredAlso& b) {
            const auto wa = evidence_item_priority(a.kind, a.desc), wb = evidence_item_priority(b.kind, b.desc);
            return wa != wb ? wa > wb : a.t < b.t;
        });
        for (std::size_t k = n; k < cands.size(); ++k)
            if (cands[k].kind == "pointer" || cands[k].kind == "written") leftovers.push_back(std::move(cands[k]));
        cands.resize(n);
        std::stable_sort(cands.begin(), cands.end(), [](const UncoveredAlso& a, const UncoveredAlso& b) { return a.t < b.t; });
        r.t = cands[0].t;
        r.desc = std::move(cands[0].desc);
        r.name = std::move(cands[0].name);
        r.kind = std::move(cands[0].kind);
        r.role = std::move(cands[0].role);
        r.also.assign(std::make_move_iterator(cands.begin() + 1), std::make_move_iterator(cands.end()));
    }

    // Displaced written and pointer events move to a free segment that overlaps them.
    for (auto& e : leftovers) {
        auto src = std::find_if(events.begin(), events.end(), [&](const MajorEvent& m) {
            return m.kind == e.kind && m.desc == e.desc && std::abs(m.t - e.t) < 0.01;
        });
        if (src == events.end()) continue;
        const auto target = best_overlap(e.t, e.t + std::max(src->dur, 1.0), &out);
        if (!target) continue;
        out.push_back({e.t, std::move(e.desc), *target, std::move(e.name), std::move(e.kind), {}, std::move(e.role)});
    }
    std::stable_sort(out.begin(), out.end(), [](const UncoveredEvent& a, const UncoveredEvent& b) { return a.idx < b.idx; });
    return out;
}

Json write_uncovered_event(const UncoveredEvent& e) {
    Json o = Json::object();
    o["t"] = finite_or_null(e.t);
    o["desc"] = e.desc;
    o["idx"] = e.idx;
    o["name"] = e.name;
    o["kind"] = e.kind;
    if (!e.also.empty()) {
        Json also = Json::array();
        for (const auto& a : e.also) {
            Json x = Json::object();
            x["t"] = finite_or_null(a.t);
            x["desc"] = a.desc;
            x["name"] = a.name;
            x["kind"] = a.kind;
            if (!a.role.empty()) x["role"] = a.role;
            also.push_back(std::move(x));
        }
        o["also"] = std::move(also);
    }
    if (!e.role.empty()) o["role"] = e.role;
    return o;
}

Result<Json> director_uncovered_events(const Json& payload) {
    const Json& req = unwrap_payload(payload);
    auto segs = records::read_list_of<DirSeg>(request_member(req, "segments"), &read_dir_seg);
    if (!segs) return std::unexpected(Error{"director_uncovered_events segments: " + segs.error().message});
    auto events = records::read_list_of<MajorEvent>(request_member(req, "events"), &read_major_event);
    if (!events) return std::unexpected(Error{"director_uncovered_events events: " + events.error().message});
    try {
        Json out = Json::array();
        for (const auto& e : find_uncovered_events(*segs, *events)) out.push_back(write_uncovered_event(e));
        return out;
    } catch (const InternalStop& stop) {
        return std::unexpected(Error{stop.what()});
    }
}

}  // namespace velkaro::director
