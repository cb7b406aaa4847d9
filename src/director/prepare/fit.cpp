// Fitting narration lines into their slots by speaking rate, merges and pull-forwards, and
// the repair prompt of lines still too long.
#include "director/prepare/fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "director/prompt_parts/prompt_parts.h"
#include "director/rules/text_forms.h"
#include "util/log.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

VK_PROTECTED_WORDS(kItemPieces, "[", "] max ", " — currently: ", " — keep these words: ", "");
VK_WORD_LIST_VIEW(kItemView, kItemPieces);

std::shared_ptr<spdlog::logger> fit_log() {
    static const auto log = log_for("director_fit");
    return log;
}

bool is_json_true(const DirSeg& s, std::string_view key) {
    const Json* v = s.extra_value(key);
    return v && v->is_boolean() && v->get<bool>();
}
bool has_key(const DirSeg& s, std::string_view key) { return s.extra_value(key) != nullptr; }
bool has_finite_pre(const DirSeg& s) {
    const Json* v = s.extra_value("pre");
    return v && v->is_number() && std::isfinite(v->get<double>());
}

// max / min that give the other operand when one is NaN.
double max_of(std::initializer_list<double> xs) {
    double m = std::numeric_limits<double>::quiet_NaN();
    for (double x : xs) m = std::fmax(m, x);
    return m;
}
double min_of(std::initializer_list<double> xs) {
    double m = std::numeric_limits<double>::quiet_NaN();
    for (double x : xs) m = std::fmin(m, x);
    return m;
}

struct Rates {
    double out_dur, cjk, latin;
};

double time_of(const DirSeg& s, const Rates& r) { return line_speaking_time(s, r.cjk, r.latin); }
double slot_len(const std::vector<DirSeg>& lines, std::size_t i, const Rates& r) {
    return line_slot_end(lines, i, r.out_dur) - lines[i].t_start;
}
// The speech end of the nearest spoken line before i, or none.
std::optional<double> speech_end_before(const std::vector<DirSeg>& lines, std::size_t i, const Rates& r) {
    for (std::size_t j = i; j-- > 0;)
        if (is_spoken(lines[j])) return lines[j].t_start + time_of(lines[j], r);
    return std::nullopt;
}

bool is_answer_line(const DirSeg& s) { return is_spoken(s) && (is_json_true(s, "payoff") || has_key(s, "focusKeep")); }

bool never_yields(const DirSeg& s, std::size_t i, std::optional<std::size_t> last_spoken) {
    return (last_spoken && i == *last_spoken) || is_json_true(s, "payoff") || is_json_true(s, "callback") ||
           is_json_true(s, "opener") || has_key(s, "keyWord") || has_key(s, "focusKeep") || has_finite_pre(s);
}

void align_to_events(std::vector<DirSeg>& lines, const Rates& r) {
    const std::size_t n = lines.size();
    for (std::size_t i = 1; i < n; ++i) {
        DirSeg& s = lines[i];
        if (!is_spoken(s) || !s.at || has_finite_pre(s)) continue;
        const double at = *s.at;
        if (const auto k = keyword_speaking_offset(s, r.cjk, r.latin)) {
            const double h = s.t_start + *k;
            if (h < at + 0.3) {
                const double next = i + 1 < n ? lines[i + 1].t_start - 1.0 : kInf;
                const double nu = min_of({at + 0.8 - *k, next});
                if (nu > s.t_start + 0.05) s.t_start = nu;
            } else if (h > at + 1.5) {
                const double prev = lines[i - 1].t_start + (is_spoken(lines[i - 1]) ? 1.0 : 0.05);
                const double nu = max_of({at + 0.8 - *k, prev});
                if (nu < s.t_start - 0.05) s.t_start = nu;
            }
        } else if (s.t_start > at + 3.0) {
            const double nu = max_of({at + 0.8, speech_end_before(lines, i, r).value_or(0.0), lines[i - 1].t_start + 0.05});
            if (nu < s.t_start - 0.05) s.t_start = nu;
        }
    }
}

void answer_lines_claim_room(std::vector<DirSeg>& lines, const Rates& r) {
    std::optional<std::size_t> last_spoken;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_spoken(lines[i])) last_spoken = i;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const DirSeg& a = lines[i];
        if (!is_answer_line(a)) continue;
        const double need = time_of(a, r);
        if (!(slot_len(lines, i, r) < need + 0.3)) continue;
        const double w = a.t_start + min_of({need + 0.3, 6.0});
        for (std::size_t j = i + 1; j < lines.size() && lines[j].t_start < w; ++j) {
            if (!is_spoken(lines[j])) continue;
            if (never_yields(lines[j], j, last_spoken)) break;
            fit_log()->info("[AI-Director] answer line gives way: \"{}\" to \"{}\"", first_chars(lines[j].narration, 18),
                            first_chars(a.narration, 18));
            lines[j].keep = false;
        }
    }
}

void pull_overruns_earlier(std::vector<DirSeg>& lines, const std::vector<double>& snap, const std::vector<double>& seams,
                           const Rates& r) {
    const std::size_t n = lines.size();
    if (n < 2) return;
    const auto overrun = [&](std::size_t i) { return time_of(lines[i], r) - slot_len(lines, i, r); };
    for (std::size_t i = 1; i < n; ++i) {
        DirSeg& s = lines[i];
        if (!is_spoken(s) || !s.at || has_finite_pre(s) || keyword_speaking_offset(s, r.cjk, r.latin)) continue;
        const double o = overrun(i);
        if (!(o > 0.05)) continue;
        const double at = *s.at;
        const auto end_before = speech_end_before(lines, i, r);
        double nu = max_of({s.t_start - o, at + 0.8 - time_of(s, r) / 2, end_before ? *end_before + 0.2 : 0.0,
                            lines[i - 1].t_start + 0.05});
        std::optional<double> seam;
        for (double x : seams)
            if (x <= at + 0.000001 && (!seam || x > *seam)) seam = x;
        if (seam) nu = max_of({nu, *seam + 0.1});
        if (nu < s.t_start - 0.05) s.t_start = nu;
    }
    for (std::size_t i = 1; i < n; ++i) {
        DirSeg& s = lines[i];
        if (!is_spoken(s) || s.at || has_finite_pre(s)) continue;
        const double o = overrun(i);
        if (!(o > 0.05)) continue;
        const double shift = min_of({o, s.t_start - lines[i - 1].t_start - time_of(lines[i - 1], r) - 0.2,
                                     std::fmax(0.0, s.t_start - snap[i] + 2.0)});
        if (shift > 0.05) s.t_start -= shift;
    }
    if (is_spoken(lines[n - 1])) {
        DirSeg& s = lines[n - 1];
        const double o = overrun(n - 1);
        if (o > 0.05) {
            const double shift = min_of({o, s.t_start - lines[n - 2].t_start - time_of(lines[n - 2], r),
                                         std::fmax(0.0, s.t_start - snap[n - 1] + 2.0)});
            if (shift > 0.05) s.t_start -= shift;
        }
    }
    for (std::size_t i = 1; i < n; ++i) {
        DirSeg& s = lines[i];
        if (!is_spoken(s) || !has_finite_pre(s)) continue;
        const double o = overrun(i);
        if (!(o > 0.05)) continue;
        const double shift = min_of({o, s.t_start - lines[i - 1].t_start - time_of(lines[i - 1], r)});
        if (shift > 0.05) s.t_start -= shift;
    }
}

// The written lines a segment holds, by their place in the draft ("draftLine", then the
// ones joined into it, "joinedLines") passed on to the segment that takes in its words, so
// that the record of the checks still finds them.
void pass_line_keys(DirSeg& into, const DirSeg& from) {
    std::vector<Json> keys;
    const Json* own = into.extra_value("draftLine");
    const auto add = [&](const Json& k) {
        if (!k.is_number_integer() || (own && *own == k)) return;
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    };
    const auto add_joined = [&](const DirSeg& s) {
        if (const Json* j = s.extra_value("joinedLines"); j && j->is_array())
            for (const auto& k : *j) add(k);
    };
    add_joined(into);
    if (const Json* k = from.extra_value("draftLine")) add(*k);
    add_joined(from);
    std::sort(keys.begin(), keys.end(), [](const Json& a, const Json& b) { return a.get<long long>() < b.get<long long>(); });
    if (!keys.empty()) into.set_extra("joinedLines", Json(keys));
}

// Two spoken lines as one: a sentence the first ends stays ended ("Nice. Then we go.",
// "好了。走吧。"); a first line that ends mid-sentence goes on with a comma or a space.
std::string join_spoken_lines(std::string_view first, std::string_view second) {
    const std::string a(trim_unicode_white(first));
    const std::string b(trim_unicode_white(second));
    const bool cjk = has_cjk_ideograph(a);
    for (std::string_view end : {".", "!", "?", "。", "！", "？"})
        if (a.ends_with(end)) return a + (cjk ? "" : " ") + b;
    return trim_end_punct(a) + (cjk ? "，" : " ") + b;
}

std::size_t merge_short_slots(std::vector<DirSeg>& lines, std::vector<double>& snap, const Rates& r) {
    std::size_t merged = 0;
    std::size_t s = 0;
    while (s < lines.size() && lines.size() >= 2) {
        DirSeg& l = lines[s];
        if (!is_spoken(l) || !(slot_len(lines, s, r) < 1.0)) {
            ++s;
            continue;
        }
        if (s + 1 < lines.size() && is_spoken(lines[s + 1]) && !has_finite_pre(l)) {
            DirSeg& next = lines[s + 1];
            next.narration = join_spoken_lines(l.narration, next.narration);
            next.t_start = l.t_start;
            pass_line_keys(next, l);
        } else if (s > 0 && is_spoken(lines[s - 1])) {
            DirSeg& prev = lines[s - 1];
            prev.narration = join_spoken_lines(prev.narration, l.narration);
            pass_line_keys(prev, l);
        } else {
            ++s;
            continue;
        }
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(s));
        snap.erase(snap.begin() + static_cast<std::ptrdiff_t>(s));
        ++merged;
    }
    return merged;
}

}  // namespace

bool has_cjk_ideograph(std::string_view text) {
    for (char32_t c : utf8_code_points(text))
        if (c >= 0x4E00 && c <= 0x9FFF) return true;
    return false;
}

std::size_t count_speech_units(std::string_view text, bool ideographs) {
    if (!ideographs) {
        std::size_t n = 0;
        for (auto w : split_unicode_white(text)) n += w.empty() ? 0 : 1;
        return n;
    }
    std::size_t n = 0;
    for (char32_t c : utf8_code_points(text)) n += is_unicode_white_space(c) ? 0 : 1;
    return n;
}

double line_speaking_rate(const DirSeg& line, double cps_cjk, double cps_latin) {
    const bool cjk = has_cjk_ideograph(line.narration);
    if (const Json* spoken = line.extra_value("spoken"); spoken && spoken->is_object()) {
        const auto sec = spoken->find("sec");
        const auto text = spoken->find("text");
        if (sec != spoken->end() && sec->is_number() && sec->get<double>() > 0.05 && text != spoken->end() &&
            text->is_string() && trim_unicode_white(text->get_ref<const std::string&>()) == trim_unicode_white(line.narration)) {
            const std::size_t units = count_speech_units(line.narration, cjk);
            if (units != 0) return static_cast<double>(units) / sec->get<double>();
        }
    }
    return cjk ? cps_cjk : cps_latin;
}

double line_speaking_time(const DirSeg& line, double cps_cjk, double cps_latin) {
    if (!is_spoken(line)) return 0.0;
    return static_cast<double>(count_speech_units(line.narration, has_cjk_ideograph(line.narration))) /
           line_speaking_rate(line, cps_cjk, cps_latin);
}

std::optional<double> keyword_speaking_offset(const DirSeg& line, double cps_cjk, double cps_latin) {
    const Json* kw = line.extra_value("keyWord");
    if (!kw || !kw->is_string()) return std::nullopt;
    const std::size_t at = line.narration.find(kw->get_ref<const std::string&>());
    const std::string_view before = at == std::string::npos ? std::string_view() : std::string_view(line.narration).substr(0, at);
    return static_cast<double>(count_speech_units(before, has_cjk_ideograph(line.narration))) /
           line_speaking_rate(line, cps_cjk, cps_latin);
}

double line_slot_end(const std::vector<DirSeg>& lines, std::size_t i, double out_dur) {
    if (i + 1 < lines.size()) return lines[i + 1].t_start;
    return std::fmax(out_dur, lines[i].t_end);
}

bool is_line_overlong(const std::vector<DirSeg>& lines, std::size_t i, double out_dur, double cps_cjk, double cps_latin) {
    const DirSeg& s = lines[i];
    if (!is_spoken(s) || is_json_true(s, "opener")) return false;
    return line_speaking_time(s, cps_cjk, cps_latin) > 1.2 * (line_slot_end(lines, i, out_dur) - s.t_start);
}

std::string trim_end_punct(std::string_view text) {
    static constexpr std::string_view kMarks[] = {"。", ".", "!", "！", "?", "？", ",", "，", ";", "；"};
    bool cut = true;
    while (cut && !text.empty()) {
        cut = false;
        for (auto m : kMarks)
            if (text.ends_with(m)) {
                text.remove_suffix(m.size());
                cut = true;
                break;
            }
    }
    return std::string(text);
}

void drop_silent_short_lines(std::vector<DirSeg>& lines) {
    std::vector<DirSeg> kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (i + 1 == lines.size() || is_spoken(lines[i]) || lines[i].t_end > lines[i].t_start + 0.05)
            kept.push_back(std::move(lines[i]));
    lines = std::move(kept);
}

void push_overlaps_later(std::vector<DirSeg>& lines, const std::vector<double>& snapshot, double out_dur, double cps_cjk,
                         double cps_latin) {
    const Rates r{out_dur, cps_cjk, cps_latin};
    if (lines.size() < 2) return;
    for (int sweep = 0; sweep < 3; ++sweep) {
        bool changed = false;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            DirSeg& a = lines[i];
            DirSeg& b = lines[i + 1];
            if (has_finite_pre(a) || has_finite_pre(b)) continue;
            const double u = time_of(a, r) - (b.t_start - a.t_start);
            if (!(u > 0.05)) continue;
            const bool b_spoken = is_spoken(b);
            const double room = line_slot_end(lines, i + 1, out_dur) - b.t_start - (b_spoken ? time_of(b, r) : 0.0);
            double d = kInf;
            if (b_spoken) {
                d = std::fmax(0.0, snapshot[i + 1] + 2.0 - b.t_start);
                if (b.at) {
                    const auto k = keyword_speaking_offset(b, cps_cjk, cps_latin);
                    const double c = k ? 1.5 - *k : 3.0;
                    d = std::fmin(d, std::fmax(0.0, *b.at + c - b.t_start));
                }
            }
            const double m = min_of({u, room, d});
            if (m > 0.05) {
                b.t_start += m;
                changed = true;
            }
        }
        if (!changed) break;
    }
}

FitSlotsResult fit_narration_slots(std::vector<DirSeg> lines, double out_dur, double cps_cjk, double cps_latin,
                                   const std::vector<double>& seams) {
    FitSlotsResult out;
    if (lines.empty()) return out;
    const Rates r{out_dur, cps_cjk, cps_latin};
    const std::size_t n = lines.size();
    for (std::size_t i = 1; i < n; ++i) lines[i].t_start = std::fmax(lines[i].t_start, lines[i - 1].t_start + 0.05);
    lines.back().t_end = std::fmax(out_dur, lines.back().t_start + 0.1);
    align_to_events(lines, r);
    answer_lines_claim_room(lines, r);
    std::vector<double> snap;
    for (const auto& s : lines) snap.push_back(s.t_start);
    push_overlaps_later(lines, snap, out_dur, cps_cjk, cps_latin);
    pull_overruns_earlier(lines, snap, seams, r);
    out.merged = merge_short_slots(lines, snap, r);
    if (out.merged > 0) push_overlaps_later(lines, snap, out_dur, cps_cjk, cps_latin);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) lines[i].t_end = lines[i + 1].t_start;
    drop_silent_short_lines(lines);
    out.segments = std::move(lines);
    return out;
}

Json write_fit_slots_result(const FitSlotsResult& r) {
    Json segs = Json::array();
    for (const auto& s : r.segments) segs.push_back(write_dir_seg(s));
    Json o = Json::object();
    o["segments"] = std::move(segs);
    o["merged"] = r.merged;
    o["overlong"] = r.overlong;
    return o;
}

std::optional<OverlongItem> build_overlong_item(const std::vector<DirSeg>& lines, std::uint64_t index,
                                                const std::vector<std::string>& keep_words, double out_dur,
                                                double cps_cjk, double cps_latin) {
    if (index >= lines.size()) return std::nullopt;
    const auto i = static_cast<std::size_t>(index);
    const DirSeg& s = lines[i];
    OverlongItem item;
    item.i = index;
    item.text = std::string(trim_unicode_white(s.narration));
    const auto holds = [&](std::string_view w) { return item.text.find(w) != std::string::npos; };
    if (const Json* kw = s.extra_value("keyWord"); kw && kw->is_string() && holds(kw->get_ref<const std::string&>()))
        item.keep.push_back(kw->get<std::string>());
    if (const Json* fk = s.extra_value("focusKeep"); fk && fk->is_array())
        for (const auto& e : *fk)
            if (e.is_string() && holds(e.get_ref<const std::string&>()) &&
                std::ranges::find(item.keep, e.get<std::string>()) == item.keep.end())
                item.keep.push_back(e.get<std::string>());
    std::vector<const std::string*> cands;
    for (const auto& w : keep_words)
        if (char_count(w) >= 2 && holds(w)) cands.push_back(&w);
    std::ranges::stable_sort(cands, [](const std::string* a, const std::string* b) { return char_count(*a) > char_count(*b); });
    for (const std::string* w : cands)
        if (std::ranges::none_of(item.keep, [&](const std::string& k) { return k.find(*w) != std::string::npos; }))
            item.keep.push_back(*w);
    item.start = s.t_start;
    item.end = line_slot_end(lines, i, out_dur);
    item.units = count_speech_units(item.text, has_cjk_ideograph(item.text));
    const double slot = item.end - s.t_start;
    const double x = std::floor(slot * line_speaking_rate(s, cps_cjk, cps_latin) * 1.1);
    std::int64_t m = 0;
    if (std::isnan(x)) m = 0;
    else if (x >= 9.2233720368547758e18) m = std::numeric_limits<std::int64_t>::max();
    else if (x <= -9.2233720368547758e18) m = std::numeric_limits<std::int64_t>::min();
    else m = static_cast<std::int64_t>(x);
    item.max = std::max<std::int64_t>(m, 6);
    return item;
}

std::string format_overlong_item_line(const OverlongItem& item, std::string_view unit) {
    // Where the line has to fit, so that the model can weigh the budget against the film.
    const std::string slot = std::isfinite(item.start) && std::isfinite(item.end) && item.end > item.start
                                 ? fmt::format(" — its slot: {}–{} s", format_tenths(item.start), format_tenths(item.end))
                                 : std::string();
    if (item.keep.empty()) return fmt::format("[{}] max {} {} — currently: {}{}", item.i, item.max, unit, item.text, slot);
    const auto p = kItemView.get();
    std::string words;
    for (std::size_t k = 0; k < item.keep.size(); ++k) words += (k ? " / " : "") + item.keep[k];
    return fmt::format("{}{}{}{} {}{}{}{}{}{}{}", p[0], item.i, p[1], item.max, unit, p[2], item.text, p[3], words, p[4], slot);
}

Result<std::string> build_overlong_repair_prompt(const Json& pack, const std::vector<OverlongItem>& items,
                                                 std::string_view unit) {
    std::string lines;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) lines += '\n';
        lines += format_overlong_item_line(items[k], unit);
    }
    return fill_prompt_template(pack, "overlongRepair",
                                {{"items", lines},
                                 {"count", std::to_string(items.size())},
                                 {"firstIdx", items.empty() ? std::string() : std::to_string(items.front().i)}});
}

Result<std::string> build_overlong_retry_suffix(const Json& pack, std::string_view unit) {
    return fill_prompt_template(pack, "overlongRepairRetry", {{"unit", std::string(unit)}});
}

Json write_overlong_item(const OverlongItem& item) {
    Json o = Json::object();
    o["i"] = item.i;
    o["max"] = item.max;
    o["text"] = item.text;
    if (!item.keep.empty()) o["keep"] = item.keep;
    return o;
}

Json write_overlong_prompt_result(const OverlongPromptResult& r) {
    Json items = Json::array();
    for (const auto& it : r.items) items.push_back(write_overlong_item(it));
    Json o = Json::object();
    o["prompt"] = r.prompt;
    o["retrySuffix"] = r.retry_suffix;
    o["items"] = std::move(items);
    return o;
}

}  // namespace velkaro::director
