// The film check's rule engine: each rule over the request, the measurements and the
// findings, and the scored report.
#include "director/film_check/film_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "director/film_check/content_filter.h"
#include "director/film_check/film_visual.h"
#include "director/film_check/narration_review.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::film_check {

double tenths(double x) { return std::round(x * 10.0) / 10.0; }
double whole(double x) { return std::round(x); }

std::string whole_seconds(double x) {
    if (!(x > 0)) return "0";
    if (x >= 18446744073709551615.0) return fmt::format("{}", std::numeric_limits<std::uint64_t>::max());
    return fmt::format("{}", static_cast<std::uint64_t>(x));
}

bool report_in_english(std::string_view lang) { return unicode_lower(lang).starts_with("en"); }

namespace {

constexpr double kNoStart = std::numeric_limits<double>::max();

Json range_json(double a, double b) { return Json::array({json_number(tenths(a)), json_number(tenths(b))}); }

Json op(const char* name) {
    Json f = Json::object();
    f["op"] = name;
    return f;
}

// What every check shares: the request, the measurements, the derived values and the
// lists being filled.
struct Engine {
    const FilmInput& in;
    const FilmMeasures& m;
    bool en = false;
    double outro = 0;
    double D = 0;
    double T = 0;
    bool length_known = false;
    std::vector<const Span*> spoken;
    double first_line_start = kNoStart;
    double first_text_start = kNoStart;
    std::vector<FilmIssue> issues;
    std::vector<PassedEntry> passed;

    const std::string& pick(const std::string& zh, const std::string& english) const { return en ? english : zh; }

    void issue(double at, std::optional<double> until, const char* kind, const char* category, const char* severity,
               const std::string& zh, const std::string& english, Json params = nullptr,
               std::optional<Json> fix = std::nullopt) {
        issues.push_back(FilmIssue{at, until, kind, category, severity, pick(zh, english), std::move(params),
                                   std::move(fix)});
    }
    void pass(const std::string& zh, const std::string& english, const char* kind, Json params = nullptr) {
        Json item = Json::object();
        item["kind"] = kind;
        item["params"] = std::move(params);
        passed.push_back(PassedEntry{pick(zh, english), std::move(item)});
    }
};

void derive(Engine& e) {
    const FilmInput& in = e.in;
    e.en = report_in_english(in.lang);
    e.outro = in.outroSec ? std::max(*in.outroSec, 0.0) : 0.0;
    const double cover = std::max(in.coverSec, 0.0);
    if (in.duration && *in.duration > 0) {
        e.D = *in.duration;
    } else if (e.m.duration > 0) {
        e.D = std::max(e.m.duration - cover - e.outro, 0.0);
    } else {
        e.D = 0;
        for (const auto* list : {&in.lines, &in.captions})
            for (const auto& s : *list)
                if (!std::isnan(s.end)) e.D = std::max(e.D, s.end);
    }
    e.T = e.m.duration > 0 ? e.m.duration : cover + e.D + e.outro;
    e.length_known = e.m.duration > 0 || in.outroSec.has_value();
    for (const auto& l : in.lines)
        if (l.end > l.start) e.spoken.push_back(&l);
    std::stable_sort(e.spoken.begin(), e.spoken.end(), [](const Span* a, const Span* b) { return a->start < b->start; });
    if (!e.spoken.empty()) e.first_line_start = e.spoken.front()->start;
    for (const auto& c : in.captions) e.first_text_start = std::min(e.first_text_start, c.start);
    for (const auto& c : in.cards)
        if (!trim_unicode_white(c.text).empty()) e.first_text_start = std::min(e.first_text_start, c.start);
}

void check_voice_cut(Engine& e) {
    for (const Span* l : e.spoken) {
        if (!l->lost) continue;
        const auto cps = utf8_code_points(l->text);
        const std::string quote = utf8_from_code_points(std::span(cps.data(), std::min<std::size_t>(cps.size(), 14)));
        Json params = Json::object();
        params["quote"] = quote;
        params["lost"] = json_number(tenths(*l->lost));
        std::optional<Json> fix;
        if (l->director) {
            fix = op("fit_line");
            (*fix)["at"] = json_number(tenths(l->start));
        }
        const std::string secs = whole_seconds(l->start);
        const std::string zh = fmt::format("第 {} 秒这句{}没说完就被切了(少了 {:.1f} 秒)", secs,
                                           quote.empty() ? std::string() : fmt::format("「{}…」", quote), *l->lost);
        const std::string english =
            fmt::format("The line at {}{} is cut off before it finishes ({:.1f}s lost)", secs,
                        quote.empty() ? std::string() : fmt::format(" (\"{}…\")", quote), *l->lost);
        e.issue(tenths(l->start), tenths(l->end), "voice_cut", "narration", "high", zh, english, std::move(params),
                std::move(fix));
    }
}

// A line that says what nothing of the recording shows: a name, a number or a date the
// writer made up. It stops the export: a published film should not tell what never happened.
// A game's facts are the log reader's own descriptions, not the names the game showed, so
// there it is told without stopping the export.
void check_unsupported_claims(Engine& e) {
    const char* severity = e.in.style.starts_with("game") ? "mid" : "high";
    for (const Span* l : e.spoken) {
        if (l->unsupported.empty()) continue;
        const auto cps = utf8_code_points(l->text);
        const std::string quote = utf8_from_code_points(std::span(cps.data(), std::min<std::size_t>(cps.size(), 14)));
        Json params = Json::object();
        params["quote"] = quote;
        params["words"] = l->unsupported;
        Json fix = op("rewrite_line");
        fix["at"] = json_number(tenths(l->start));
        std::string zh, english;
        for (const auto& w : l->unsupported) {
            zh += fmt::format("「{}」", w);
            english += fmt::format("{}\"{}\"", english.empty() ? "" : ", ", w);
        }
        const std::string secs = whole_seconds(l->start);
        e.issue(tenths(l->start), tenths(l->end), "unsupported_claim", "narration", severity,
                fmt::format("第 {} 秒这句说的{}在录像里找不到:画面、输入和说话里都没有,像是编出来的", secs, zh),
                fmt::format("The line at {} s says {}, which nothing in the recording shows (no screen text, typing or speech): it "
                            "looks made up",
                            secs, english),
                std::move(params), std::move(fix));
    }
}

// A take measured more than 2 LU from the narration's -16 LUFS; near-silent ones (under
// -30) are blocking: the line is as good as missing from the film.
void check_take_level(Engine& e) {
    for (const Span* l : e.spoken) {
        if (!l->audio || !l->lufs || !std::isfinite(*l->lufs) || std::abs(*l->lufs + 16) <= 2) continue;
        const double v = *l->lufs;
        const bool silent = v < -30, quiet = v < -16;
        const auto cps = utf8_code_points(l->text);
        const std::string quote = utf8_from_code_points(std::span(cps.data(), std::min<std::size_t>(cps.size(), 14)));
        Json params = Json::object();
        params["lufs"] = json_number(tenths(v));
        params["quote"] = quote;
        const std::string secs = whole_seconds(l->start);
        const std::string zh = fmt::format("第 {} 秒这句{}的配音{} {:.1f} LUFS,离旁白的 -16 LUFS 太远,{}", secs,
                                           quote.empty() ? std::string() : fmt::format("「{}…」", quote), quiet ? "只有" : "有", v,
                                           silent ? "成片里几乎听不见" : quiet ? "听起来比别的句子小" : "听起来比别的句子大");
        const std::string english = fmt::format(
            "The take of the line at {}{} measures {:.1f} LUFS, far from the narration's -16 LUFS: {}", secs,
            quote.empty() ? std::string() : fmt::format(" (\"{}…\")", quote), v,
            silent ? "it is barely audible in the film" : quiet ? "it sounds quieter than the other lines" : "it sounds louder than the other lines");
        e.issue(tenths(l->start), tenths(l->end), "take_level", "narration", silent ? "high" : "mid", zh, english, std::move(params),
                op("match_loudness"));
    }
}

void check_no_hook(Engine& e) {
    if ((e.spoken.empty() && e.in.captions.empty()) || !(e.D > 10)) return;
    if (e.first_line_start > 3 && e.first_text_start > 3) {
        e.issue(0, std::min({e.D, e.first_line_start, e.first_text_start}), "no_hook", "structure", "mid",
                "前 3 秒没有旁白也没有字幕,观众不知道这条片子要讲什么",
                "Nothing is said or shown in text in the first 3 seconds", nullptr, op("add_opening_line"));
    } else if (e.first_line_start <= 3) {
        e.pass("开头 3 秒内就有旁白", "Opens with a line within 3 s", "hook");
    } else {
        // Only text opens the film: a pass that named a spoken line would be untrue of it.
        e.pass("开头 3 秒内就有字幕", "Opens with text on screen within 3 s", "hook");
    }
}

// The narration's last moment is the latest end of the spoken lines: a long line that
// starts early can run past lines that start after it.
void check_no_ending(Engine& e) {
    if (!(e.D > 20) || e.spoken.empty()) return;
    double last_end = 0;
    for (const Span* l : e.spoken) last_end = std::max(last_end, l->end);
    bool end_card = false;
    for (const auto& c : e.in.cards) end_card = end_card || c.end >= e.D - 0.5;
    if (e.D - last_end > 8 && !end_card) {
        Json params = Json::object();
        params["tail"] = json_number(whole(e.D - last_end));
        Json fix = op("add_closing_or_trim");
        fix["range"] = range_json(last_end, e.D);
        e.issue(last_end, e.D, "no_ending", "structure", "mid",
                fmt::format("最后一句旁白在 {} 秒就说完了,之后 {:.0f} 秒没有收尾", whole_seconds(last_end), e.D - last_end),
                fmt::format("The last line ends at {}; the final {:.0f}s has no closing", whole_seconds(last_end),
                            e.D - last_end),
                std::move(params), std::move(fix));
    } else {
        e.pass("结尾有收束", "Has a closing", "ending");
    }
}

// Total length of [from, to] covered by the stretches, a second covered twice counted once:
// summed per card, two cards over the same seconds would count more cover than the gap has
// (a silent gap beside them passes as covered, and the density of a thin narration rises).
double covered(double from, double to, std::vector<TimePair> stretches) {
    std::stable_sort(stretches.begin(), stretches.end(),
                     [](const TimePair& a, const TimePair& b) { return a.first < b.first; });
    double total = 0, reach = from;
    for (const auto& [s, t] : stretches) {
        const double a = std::max(s, reach), b = std::min(t, to);
        if (b > a) {
            total += b - a;
            reach = b;
        }
    }
    return total;
}

void check_dead_air(Engine& e) {
    if (e.spoken.empty()) return;
    std::vector<TimePair> gaps;
    double cursor = 0;
    for (const Span* l : e.spoken) {
        if (cursor < l->start) gaps.emplace_back(cursor, l->start);
        if (l->end > cursor) cursor = l->end;
    }
    if (cursor < e.D) gaps.emplace_back(cursor, e.D);
    std::vector<TimePair> cards;
    for (const auto& c : e.in.cards) cards.emplace_back(c.start, c.end);
    for (const auto& [from, to] : gaps) {
        const double card_cover = covered(from, to, cards);
        const double quiet = (to - from) - card_cover;
        if (quiet < 8) continue;
        const double still = covered(from, to, e.m.frozen);
        const bool cards_flag = quiet + 0.5 < to - from;
        const bool still_flag = still >= quiet * 0.5;
        Json params = Json::object();
        params["quiet"] = json_number(whole(quiet));
        params["cards"] = cards_flag;
        params["still"] = still_flag;
        Json fix = op("add_line_or_speed_up");
        fix["range"] = range_json(from, to);
        const std::string a = whole_seconds(from), b = whole_seconds(to);
        const std::string zh =
            cards_flag ? fmt::format("{}–{} 秒之间,除去插卡还有 {:.0f} 秒没有旁白{}", a, b, quiet,
                                     still_flag ? ",画面也没什么变化" : "")
                       : fmt::format("{}–{} 秒 {:.0f} 秒没有旁白{}", a, b, quiet, still_flag ? ",画面也没什么变化" : "");
        const std::string english =
            fmt::format("{}–{}: {:.0f}s with no narration{}", a, b, quiet, still_flag ? " and a still picture" : "");
        e.issue(tenths(from), tenths(to), "dead_air", "structure", still_flag || quiet >= 12 ? "mid" : "low", zh,
                english, std::move(params), std::move(fix));
    }
}

// The two numbers of an aspect text such as "16:9"; pieces that are not numbers are dropped.
std::vector<double> aspect_numbers(const std::string& text) {
    std::vector<double> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t colon = std::min(text.find(':', pos), text.size());
        const std::string_view piece = trim_unicode_white(std::string_view(text).substr(pos, colon - pos));
        double v = 0;
        const auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        if (!piece.empty() && ec == std::errc() && p == piece.data() + piece.size()) out.push_back(v);
        pos = colon + 1;
    }
    return out;
}

void check_aspect(Engine& e) {
    if (!e.in.aspect) return;
    const auto nums = aspect_numbers(*e.in.aspect);
    if (nums.size() != 2 || !(nums[1] > 0) || e.m.width == 0 || e.m.height == 0) return;
    const double asked = nums[0] / nums[1];
    const double file = static_cast<double>(e.m.width) / e.m.height;
    Json params = Json::object();
    params["asked"] = *e.in.aspect;
    params["w"] = e.m.width;
    params["h"] = e.m.height;
    const std::string& a = *e.in.aspect;
    if (std::abs(asked - file) / asked > 0.03) {
        e.issue(0, std::nullopt, "aspect", "structure", "high", fmt::format("要的是 {},成片是 {}×{}", a, e.m.width, e.m.height),
                fmt::format("Asked for {}, the file is {}×{}", a, e.m.width, e.m.height), std::move(params));
    } else {
        e.pass(fmt::format("画幅 {} 正确({}×{})", a, e.m.width, e.m.height),
               fmt::format("Aspect {} correct ({}×{})", a, e.m.width, e.m.height), "aspect", std::move(params));
    }
}

void check_too_long(Engine& e) {
    if (!e.in.targetSec || !(*e.in.targetSec > 0)) return;
    const double target = *e.in.targetSec;
    if (e.T > target * 1.15) {
        Json params = Json::object();
        params["dur"] = json_number(whole(e.T));
        params["target"] = json_number(whole(target));
        e.issue(0, std::nullopt, "too_long", "structure", "mid", fmt::format("成片 {:.0f} 秒,超过要求的 {:.0f} 秒", e.T, target),
                fmt::format("{:.0f}s long, over the {:.0f}s asked for", e.T, target), std::move(params));
    } else if (e.length_known) {
        Json params = Json::object();
        params["dur"] = json_number(whole(e.T));
        e.pass(fmt::format("时长 {:.0f} 秒,在要求之内", e.T), fmt::format("{:.0f}s, within the target", e.T), "length",
               std::move(params));
    }
}

void check_blurry_while_talking(Engine& e) {
    // A film nobody speaks in has no moment "while the narration plays" to judge.
    if (e.m.sharpness.size() <= 3 || e.spoken.empty()) return;
    std::vector<double> values;
    for (const auto& s : e.m.sharpness)
        if (s.second > 0) values.push_back(s.second);
    std::sort(values.begin(), values.end());
    const double median = values.empty() ? 0 : values[values.size() / 2];
    std::vector<double> moments;
    if (median > 0)
        for (const auto& [t, v] : e.m.sharpness) {
            if (!(v < 0.3 * median)) continue;
            for (const Span* l : e.spoken)
                if (l->start <= t && t <= l->end) {
                    moments.push_back(t);
                    break;
                }
        }
    if (moments.empty()) {
        e.pass("讲话时画面清晰", "Picture is sharp while narration plays", "sharp");
        return;
    }
    Json params = Json::object();
    params["count"] = moments.size();
    Json fix = op("hold_camera");
    fix["at"] = Json::array();
    for (double t : moments) fix["at"].push_back(json_number(tenths(t)));
    const std::string first = whole_seconds(moments.front());
    e.issue(tenths(moments.front()), std::nullopt, "blurry_while_talking", "visual", moments.size() >= 3 ? "mid" : "low",
            fmt::format("讲话时有 {} 处画面是糊的(第一处在 {} 秒),观众看不清在说什么", moments.size(), first),
            fmt::format("{} moment(s) where the picture is blurred while the narration talks about it (first at {})",
                        moments.size(), first),
            std::move(params), std::move(fix));
}

void check_black(Engine& e) {
    std::vector<TimePair> cards;
    for (const auto& c : e.in.cards) cards.emplace_back(c.start, c.end);
    std::stable_sort(cards.begin(), cards.end(), [](const TimePair& a, const TimePair& b) { return a.first < b.first; });
    std::vector<TimePair> windows;
    for (const auto& c : cards) {
        if (!windows.empty() && c.first <= windows.back().second + 0.5)
            windows.back().second = std::max(windows.back().second, c.second);
        else
            windows.push_back(c);
    }
    for (const auto& [start, end] : e.m.black) {
        const double length = end - start;
        if (length < 0.5) continue;
        if (end < 1.5 && start < 0.5) continue;
        if (start > e.D - 1.5) continue;
        bool transition = false;
        if (length <= 1)
            for (const auto& c : e.in.cards)
                transition = transition || std::abs(c.start - end) <= 0.5 || std::abs(c.start - start) <= 0.5 ||
                             std::abs(start - c.end) <= 0.5 || std::abs(end - c.end) <= 0.5;
        if (transition) continue;
        bool in_window = false;
        for (const auto& w : windows) in_window = in_window || (start >= w.first - 0.5 && end <= w.second + 0.5);
        if (in_window) continue;
        Json fix = op("cut_range");
        fix["range"] = range_json(start, end);
        const std::string a = whole_seconds(start), b = whole_seconds(end);
        e.issue(tenths(start), tenths(end), "black", "visual", "high", fmt::format("{}–{} 秒是黑屏", a, b),
                fmt::format("Black screen {}–{}", a, b), nullptr, std::move(fix));
    }
}



void check_sparse_narration(Engine& e) {
    if (e.spoken.empty() || !(e.D > 20)) return;
    double spoken = 0;
    for (const Span* l : e.spoken) spoken += l->end - l->start;
    // Cards that overlap cover their shared seconds once.
    std::vector<TimePair> cards;
    for (const auto& c : e.in.cards) cards.emplace_back(c.start, std::isnan(c.end) ? e.D : c.end);
    const double card_time = covered(0, e.D, cards);
    const double density = spoken / std::max(e.D - card_time, 1.0);
    const std::size_t n = e.spoken.size();
    if (density < 0.3) {
        Json params = Json::object();
        params["dur"] = json_number(whole(e.D));
        params["n"] = n;
        e.issue(0, std::nullopt, "sparse_narration", "narration", "mid",
                fmt::format("{:.0f} 秒的片子只有 {} 句旁白,大部分时间没人说话", e.D, n),
                fmt::format("Only {} line(s) across {:.0f}s; most of the film is silent", n, e.D), std::move(params),
                op("redraft_denser"));
    } else {
        Json params = Json::object();
        params["n"] = n;
        e.pass(fmt::format("旁白密度合适({} 句)", n), fmt::format("Narration density fine ({} lines)", n), "density",
               std::move(params));
    }
}


std::u32string ideographs_of(std::string_view text) {
    std::u32string out;
    for (char32_t c : utf8_code_points(text))
        if (c >= 0x4E00 && c <= 0x9FFF) out.push_back(c);
    return out;
}

// Maximal runs of letters and digits, lower-cased.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    for (char32_t c : utf8_code_points(text)) {
        if (is_unicode_alnum(c)) {
            append_utf8(cur, c);
        } else if (!cur.empty()) {
            out.push_back(unicode_lower(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(unicode_lower(cur));
    return out;
}

std::string utf8_of(const std::u32string& s) { return utf8_from_code_points(std::span(s.data(), s.size())); }

struct Tally {
    std::size_t lines = 0;
    std::size_t free = 0;
};

void check_repetition(Engine& e) {
    const std::size_t L = e.spoken.size();
    if (L <= 3) return;
    const std::size_t T = std::max<std::size_t>(3, static_cast<std::size_t>(std::ceil(L * 0.25)));
    std::vector<std::string> terms = e.in.properTerms;
    for (std::string_view n : {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"})
        for (std::string_view u : {"环", "步", "关", "站"}) terms.push_back(fmt::format("第{}{}", n, u));
    std::vector<std::u32string> ideo_terms;
    std::vector<std::string> word_terms;
    for (const auto& t : terms) {
        auto i = ideographs_of(t);
        if (i.size() >= 2) ideo_terms.push_back(std::move(i));
        std::string w = " ";
        for (const auto& word : words_of(t)) w += word + " ";
        if (w.size() == 1) w += " ";
        word_terms.push_back(std::move(w));
    }
    std::map<std::string, Tally> tally;
    for (const Span* l : e.spoken) {
        std::map<std::string, bool> phrases;  // text -> free in this line
        const std::u32string s = ideographs_of(l->text);
        std::vector<bool> covered_pos(s.size(), false);
        for (std::size_t q = 0; q < s.size(); ++q)
            for (const auto& t : ideo_terms) {
                std::size_t run = 0;
                for (std::size_t p = 0; p < t.size(); ++p) {
                    std::size_t k = 0;
                    while (q + k < s.size() && p + k < t.size() && s[q + k] == t[p + k]) ++k;
                    run = std::max(run, k);
                }
                if (run >= (t.size() < 9 ? 2u : 3u))
                    for (std::size_t k = 0; k < run; ++k) covered_pos[q + k] = true;
            }
        for (std::size_t n = 3; n <= 6; ++n)
            for (std::size_t q = 0; q + n <= s.size(); ++q) {
                std::size_t open = 0;
                for (std::size_t k = 0; k < n; ++k) open += !covered_pos[q + k];
                const bool is_free = open >= 3;
                auto [it, inserted] = phrases.emplace(utf8_of(s.substr(q, n)), is_free);
                if (!inserted) it->second = it->second || is_free;
            }
        std::vector<std::string> words;
        for (auto& w : words_of(l->text))
            if (w.size() >= 3) words.push_back(std::move(w));
        for (std::size_t n = 2; n <= 3; ++n)
            for (std::size_t q = 0; q + n <= words.size(); ++q) {
                std::string text = words[q];
                for (std::size_t k = 1; k < n; ++k) text += " " + words[q + k];
                bool is_free = true;
                for (const auto& wt : word_terms)
                    if (wt.find(" " + text + " ") != std::string::npos) is_free = false;
                auto [it, inserted] = phrases.emplace(text, is_free);
                if (!inserted) it->second = it->second || is_free;
            }
        for (const auto& [text, is_free] : phrases) {
            auto& t = tally[text];
            ++t.lines;
            t.free += is_free;
        }
    }
    const std::string* best = nullptr;
    std::size_t best_len = 0, best_lines = 0;
    for (const auto& [text, t] : tally) {  // ascending byte order: a later equal candidate wins
        const bool candidate = t.free >= T || (t.lines >= T && 2 * t.lines > L);
        if (!candidate) continue;
        const std::size_t len = utf8_code_points(text).size();
        if (!best || len > best_len || (len == best_len && t.lines >= best_lines)) {
            best = &text;
            best_len = len;
            best_lines = t.lines;
        }
    }
    if (!best) return;
    Json params = Json::object();
    params["term"] = *best;
    params["count"] = best_lines;
    Json fix = op("redraft_lines");
    fix["term"] = *best;
    e.issue(0, std::nullopt, "repetition", "narration", best_lines > 5 ? "high" : "mid",
            fmt::format("「{}」这个说法在 {} 句旁白里都出现了,听着像在重复", *best, best_lines),
            fmt::format("\"{}\" comes up in {} lines — it sounds repetitive", *best, best_lines), std::move(params),
            std::move(fix));
}

void check_banned_terms(Engine& e) {
    if (!e.in.mainland) return;
    auto one = [&e](const Span& item, const char* zh_label, const char* en_label) {
        auto phrase = find_banned_phrase(item.text);
        if (!phrase) return;
        Json params = Json::object();
        params["quote"] = truncate_with_ellipsis(item.text, 24);
        params["term"] = *phrase;
        const std::string secs = whole_seconds(item.start);
        e.issue(tenths(item.start), tenths(item.end), "banned_term", "narration", "high",
                fmt::format("{} 秒的{}含有不允许出现的内容「{}」,请改写或删掉", secs, zh_label, *phrase),
                fmt::format("{} at {} contains prohibited content (\"{}\"); rewrite or remove it", en_label, secs, *phrase),
                std::move(params));
    };
    for (const Span* l : e.spoken) one(*l, "旁白", "Narration");
    for (const auto& c : e.in.captions) one(c, "字幕", "Caption");
}

bool is_closing_punct(char32_t c) {
    static const std::u32string set = U"，。、！？；：）」』”’》…—,.!?;:)";
    return set.find(c) != std::u32string::npos;
}

bool is_lone_line(std::string_view piece) {
    const auto cps = utf8_code_points(trim_unicode_white(piece));
    if (cps.empty() || is_closing_punct(cps.front())) return true;
    int solid = 0;
    for (char32_t c : cps) solid += !is_unicode_white_space(c) && !is_closing_punct(c);
    return solid < 2;
}

void check_captions(Engine& e) {
    for (const auto& c : e.in.captions) {
        const double d = c.end - c.start;
        const std::string secs = whole_seconds(c.start);
        if (d > 0.001 && d < 0.8) {
            const std::string shown = truncate_with_ellipsis(c.text, 12);
            Json params = Json::object();
            params["text"] = shown;
            Json fix = op("merge_caption");
            fix["into"] = "previous";
            e.issue(tenths(c.start), tenths(c.end), "caption_flash", "polish", "high",
                    fmt::format("{} 秒的字幕「{}」只露了一下,看不清", secs, shown),
                    fmt::format("Caption \"{}\" at {} flashes by too fast to read", shown, secs), std::move(params),
                    std::move(fix));
        }
        if (!c.wrapped) continue;
        std::vector<std::string_view> pieces;
        std::string_view w = *c.wrapped;
        for (std::size_t pos = 0;;) {
            const auto nl = w.find('\n', pos);
            pieces.push_back(w.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
        if (pieces.size() < 2) continue;
        for (auto piece : pieces) {
            if (!is_lone_line(piece)) continue;
            Json params = Json::object();
            params["text"] = truncate_with_ellipsis(c.text, 12);
            e.issue(tenths(c.start), std::nullopt, "caption_wrap", "polish", "low",
                    fmt::format("{} 秒的字幕换行时剩一个字 / 标点单独一行", secs),
                    fmt::format("Caption at {} wraps with a lone character", secs), std::move(params), op("rewrap_caption"));
            break;
        }
    }
}

void check_sound(Engine& e) {
    if (!e.m.lufs || e.spoken.empty()) return;
    const double v = *e.m.lufs;
    if (v <= -69.9) {
        e.issue(0, std::nullopt, "no_audio", "polish", "high", "成片里没有声音:旁白没有混进去",
                "The file has no sound: the narration did not make it into the mix", nullptr, op("reexport"));
    } else if (std::abs(v + 14) <= 2) {
        Json params = Json::object();
        params["lufs"] = json_number(tenths(v));
        e.pass(fmt::format("响度 {:.1f} LUFS", v), fmt::format("Loudness {:.1f} LUFS", v), "loudness", std::move(params));
    } else {
        Json params = Json::object();
        params["lufs"] = json_number(tenths(v));
        params["quiet"] = v < -14;
        e.issue(0, std::nullopt, "loudness", "polish", "mid",
                fmt::format("整片响度 {:.1f} LUFS,{}", v, v < -14 ? "偏小,手机外放听不清" : "偏大,会被平台压低或破音"),
                fmt::format("Loudness {:.1f} LUFS — {}", v, v < -14 ? "too quiet" : "too loud"), std::move(params),
                op("match_loudness"));
    }
}

void check_captions_readable(Engine& e) {
    if (e.in.captions.empty()) return;
    for (const auto& i : e.issues)
        if (i.category == "polish" && i.kind.starts_with("caption")) return;
    e.pass("字幕都看得清(没有闪现、没有孤字)", "Captions readable (no flashes, no lone characters)", "captions");
}

Json review_state(Engine& e) {
    Json state = Json::object();
    if (e.in.reviewRaw) {
        state["state"] = "failed";
        auto reply = run_narration_review(e.in, *e.in.reviewRaw);
        if (!reply) {
            state["note"] = reply.error().message;
            return state;
        }
        log_for("film_check")
            ->info("[FilmCheck] narration review: {} issues{}", reply->issues.size(),
                   reply->mean ? fmt::format(", mean of the three scores {:.1f}", *reply->mean) : std::string());
        if (reply->issues.empty()) e.pass("旁白评审:没挑出要改的句子", "Narration review: no line needs fixing", "review");
        e.issues.insert(e.issues.end(), reply->issues.begin(), reply->issues.end());
        state["state"] = "done";
        return state;
    }
    if (e.in.reviewNote) {
        state["state"] = "skipped";
        state["note"] = *e.in.reviewNote;
        return state;
    }
    state["state"] = "off";
    return state;
}

}  // namespace

FilmReport check_film_file(const FilmInput& input, const FilmMeasures& measures, const OnScreenFindings& on_screen) {
    Engine e{input, measures};
    derive(e);
    check_voice_cut(e);
    check_unsupported_claims(e);
    check_take_level(e);
    check_no_hook(e);
    check_no_ending(e);
    check_dead_air(e);
    check_aspect(e);
    check_too_long(e);
    check_blurry_while_talking(e);
    check_black(e);
    check_sparse_narration(e);
    check_repetition(e);
    check_banned_terms(e);
    check_captions(e);
    check_sound(e);
    check_captions_readable(e);
    Json review = review_state(e);
    e.issues.insert(e.issues.end(), on_screen.issues.begin(), on_screen.issues.end());
    e.passed.insert(e.passed.end(), on_screen.passed.begin(), on_screen.passed.end());
    return assemble_film_report(std::move(e.issues), e.passed, std::move(review), measures);
}

}  // namespace velkaro::film_check
