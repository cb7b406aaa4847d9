// Monologue mode: the model's monologue read into timed segments, and its repair texts
// written into the gaps.
#include "director/rules/monologue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "director/rules/clauses.h"
#include "director/rules/requests.h"
#include "director/rules/rule_commands.h"
#include "director/rules/text_forms.h"
#include "util/log.h"
#include "util/obf.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Model replies are tens of kilobytes; anything far beyond is no reply of ours.
constexpr JsonLimits kReplyLimits{.what = "model reply", .max_bytes = 4u << 20};
constexpr std::size_t kCutOffReadings = 40;

// The span from the first "{" to the last "}" of the trimmed text, when it has one.
std::optional<std::pair<std::size_t, std::size_t>> brace_span(std::string_view t) {
    const auto open = t.find('{');
    const auto close = t.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
    return std::pair{open, close};
}

std::optional<double> read_decimal(std::string_view s) {
    s = trim_unicode_white(s);
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::size_t alnum_count(std::string_view text) { return count_alphanumeric(text); }

std::string no_monologue_text(std::string_view raw) {
    std::string out = VK_TEXT("no monologue in reply (");
    out += std::to_string(raw.size());
    out += VK_TEXT("):");
    out += first_chars(raw, 160);
    return out;
}

}  // namespace

std::optional<Json> read_monologue_reply(std::string_view raw) {
    const std::string_view t = trim_unicode_white(raw);
    const auto span = brace_span(t);
    if (!span) return std::nullopt;
    const auto [open, close] = *span;
    if (auto v = parse_json_value(t.substr(open, close - open + 1), kReplyLimits)) return v;
    std::size_t end = close;
    for (std::size_t tries = 0; tries < kCutOffReadings; ++tries) {
        std::string candidate(t.substr(open, end - open + 1));
        candidate += "]}";
        if (auto v = parse_json_value(candidate, kReplyLimits)) return v;
        if (end == 0) break;
        const auto prev = t.rfind('}', end - 1);
        if (prev == std::string_view::npos || prev <= open) break;
        end = prev;
    }
    return std::nullopt;
}

std::optional<MonologuePassage> read_monologue_passage(const Json& e, double out_dur) {
    if (!e.is_object()) return std::nullopt;
    auto at_it = e.find("at");
    if (at_it == e.end()) return std::nullopt;
    std::optional<double> at;
    if (at_it->is_number()) at = at_it->get<double>();
    else if (at_it->is_string()) at = read_decimal(at_it->get_ref<const std::string&>());
    if (!at || !std::isfinite(*at)) return std::nullopt;
    auto text_it = e.find("text");
    if (text_it == e.end() || !text_it->is_string()) return std::nullopt;
    std::string text(trim_unicode_white(text_it->get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    MonologuePassage p;
    p.text = std::move(text);
    p.at = std::min(std::max(*at, 0.0), std::max(out_dur - 0.5, 0.0));
    p.ev = std::string(trim_unicode_white(string_member(e, "ev")));
    return p;
}

std::vector<MonologuePassage> collect_monologue_passages(const Json& passages, double out_dur) {
    std::vector<MonologuePassage> out;
    for (const auto& e : passages)
        if (auto p = read_monologue_passage(e, out_dur)) out.push_back(std::move(*p));
    return out;
}

std::vector<MonologuePassage> merge_monologue_passages(std::vector<MonologuePassage> passages) {
    std::stable_sort(passages.begin(), passages.end(),
                     [](const MonologuePassage& a, const MonologuePassage& b) { return a.at < b.at; });
    std::vector<MonologuePassage> merged;
    for (auto& p : passages) {
        if (!merged.empty() && std::abs(merged.back().at - p.at) < 0.3) {
            auto& last = merged.back();
            // Spoken Latin text needs a word break where two passages meet; CJK runs on.
            const auto tail = utf8_code_points(last.text);
            const auto head = utf8_code_points(p.text);
            if (!tail.empty() && !head.empty() && !is_east_asian_char(tail.back()) && !is_east_asian_char(head.front())) last.text += ' ';
            last.text += p.text;
            if (last.ev.empty()) last.ev = std::move(p.ev);
        } else {
            merged.push_back(std::move(p));
        }
    }
    return merged;
}

std::size_t count_passage_alphanumerics(const std::vector<MonologuePassage>& passages) {
    std::size_t n = 0;
    for (const auto& p : passages) n += alnum_count(p.text);
    return n;
}

std::vector<std::string> split_passage_sentences(std::string_view text) {
    const auto cps = utf8_code_points(text);
    auto is_closing = [](char32_t c) {
        return c == U'」' || c == U'』' || c == U'”' || c == U'"' || c == U'）' || c == U')';
    };
    std::vector<std::string> out;
    std::vector<char32_t> cur;
    auto finish = [&] {
        const std::string s = utf8_from_code_points(cur);
        const std::string_view trimmed = trim_unicode_white(s);
        if (alnum_count(trimmed) > 0) out.emplace_back(trimmed);
        cur.clear();
    };
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        cur.push_back(c);
        const bool has_next = i + 1 < cps.size();
        bool ending = c == U'。' || c == U'！' || c == U'？' || c == U'!' || c == U'?' || c == U'；' || c == U';' ||
                      (c == U'…' && !(has_next && cps[i + 1] == U'…'));
        if (ending && has_next && is_closing(cps[i + 1])) ending = false;
        if (ending) finish();
    }
    finish();
    return out;
}

std::vector<double> estimate_sentence_durations(const std::vector<std::string>& sentences, double rate) {
    std::vector<double> out;
    out.reserve(sentences.size());
    for (const auto& s : sentences) out.push_back(static_cast<double>(alnum_count(s)) / rate);
    return out;
}

std::optional<Monologue> split_monologue_passages(std::string_view raw, double out_dur, double cps) {
    const auto value = read_monologue_reply(raw);
    if (!value || !value->is_object()) return std::nullopt;
    Monologue m;
    m.title = string_member(*value, "title");
    m.intent = std::string(trim_unicode_white(string_member(*value, "intent")));
    auto passages_it = value->find("passages");
    if (passages_it == value->end() || !passages_it->is_array()) return std::nullopt;
    const auto merged = merge_monologue_passages(collect_monologue_passages(*passages_it, out_dur));
    if (merged.size() < 3 || count_passage_alphanumerics(merged) < 20) return std::nullopt;
    const double rate = cps > 0.5 ? cps : 4.0;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const auto& p = merged[i];
        const double at = p.at;
        const double next = i + 1 < merged.size() ? merged[i + 1].at : out_dur;
        const auto sentences = split_passage_sentences(p.text);
        if (sentences.empty()) continue;
        const double j = static_cast<double>(sentences.size());
        const double window = std::max(next - at, 0.1);
        const auto d = estimate_sentence_durations(sentences, rate);
        double f = 0;
        for (double x : d) f += x;
        const bool fits = window >= f;
        const double pause = fits ? std::min((window - f) / j, 2.0) : 0.0;
        const bool filler = fits && next - (at + f + j * pause) >= 6.0;
        double start = at;
        for (std::size_t k = 0; k < sentences.size(); ++k) {
            double end = fits ? start + d[k] + pause : start + d[k] * window / f;
            if (std::isnan(end) || end > next) end = next;
            if (k + 1 == sentences.size() && !filler) end = next;
            DirSeg seg = new_dir_seg(start, end, sentences[k]);
            if (k == 0 && !p.ev.empty()) {
                seg.ev = p.ev;
                seg.c = "medium";
                seg.at = p.at;
            }
            seg.set_extra("passage", Json(static_cast<std::uint64_t>(i)));
            m.segments.push_back(std::move(seg));
            start = end;
        }
        if (filler) {
            DirSeg seg = new_dir_seg(start, next, "");
            seg.set_extra("passage", Json(static_cast<std::uint64_t>(i)));
            m.segments.push_back(std::move(seg));
        }
    }
    if (m.segments.empty()) return std::nullopt;
    return m;
}

Result<Json> director_monologue_segments(const Json& payload) {
    const Json& req = unwrap_payload(payload);
    static const Error kOutDur{"director_monologue_segments: outDur"};
    if (!req.is_object()) return std::unexpected(kOutDur);
    const std::string raw = string_member(req, "raw");
    const Json& out_dur = request_member(req, "outDur");
    if (!out_dur.is_number()) return std::unexpected(kOutDur);
    const Json& cps = request_member(req, "cps");
    try {
        auto m = split_monologue_passages(raw, out_dur.get<double>(), cps.is_number() ? cps.get<double>() : 4.0);
        if (!m) return std::unexpected(Error{no_monologue_text(raw)});
        Json out = Json::object();
        out["title"] = m->title;
        out["intent"] = m->intent;
        out["segments"] = write_dir_segs(m->segments);
        return out;
    } catch (const InternalStop& stop) {
        return std::unexpected(Error{stop.what()});
    }
}

Result<MonologueGap> read_gap_entry(const Json& v) {
    using namespace records;
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 3"));
    if (v.size() != 3) return std::unexpected(invalid_length(v.size(), "a tuple of size 3"));
    if (!v[0].is_number_unsigned()) return std::unexpected(invalid_type(v[0], "u64"));
    auto a = read_number(v[1]);
    if (!a) return std::unexpected(a.error());
    auto b = read_number(v[2]);
    if (!b) return std::unexpected(b.error());
    return MonologueGap{v[0].get<std::uint64_t>(), *a, *b};
}

Result<std::vector<MonologueGap>> read_gap_list(const Json& v) {
    return records::read_list_of<MonologueGap>(v, &read_gap_entry);
}

std::string_view trim_fill_quotes(std::string_view text) {
    static constexpr std::string_view kQuotes[] = {"「", "」", "“", "”", "\""};
    return trim_marks(text, kQuotes);
}

namespace {

std::optional<std::uint64_t> read_gap_index(const Json& g) {
    if (g.is_number_unsigned()) return g.get<std::uint64_t>();
    if (!g.is_string()) return std::nullopt;
    std::string_view s = trim_unicode_white(g.get_ref<const std::string&>());
    while (s.starts_with('#')) s.remove_prefix(1);
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

FillOutcome apply_monologue_fills(std::vector<DirSeg>& segs, std::string_view raw, const std::vector<MonologueGap>& gaps) {
    FillOutcome out;
    std::map<std::uint64_t, std::string> fills;
    const std::string_view t = trim_unicode_white(raw);
    if (const auto span = brace_span(t)) {
        const auto reply = parse_json_value(t.substr(span->first, span->second - span->first + 1), kReplyLimits);
        if (reply && reply->is_object()) {
            auto it = reply->find("fills");
            if (it != reply->end() && it->is_array())
                for (const auto& f : *it) {
                    if (!f.is_object()) continue;
                    auto g = f.find("gap");
                    if (g == f.end()) continue;
                    const auto gap = read_gap_index(*g);
                    if (!gap) continue;
                    const std::string text = string_member(f, "text");
                    std::string kept(trim_unicode_white(trim_fill_quotes(trim_unicode_white(text))));
                    if (alnum_count(kept) < 2) continue;
                    fills[*gap] = std::move(kept);
                }
        }
    }
    // The fills that can be written, furthest down the plan first: pushing segments out
    // behind one fill then never moves the segment of a fill still to come.
    struct Pending {
        std::uint64_t gap;
        const MonologueGap* where;
        const std::string* text;
    };
    std::vector<Pending> pending;
    for (auto it = fills.rbegin(); it != fills.rend(); ++it) {
        if (it->first >= gaps.size()) continue;
        const MonologueGap& g = gaps[it->first];
        if (!(g.start < g.end)) continue;  // a gap that spans nothing would give a reversed segment
        pending.push_back({it->first, &g, &it->second});
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.where->seg > b.where->seg; });
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    for (const auto& p : pending) {
        const auto [s, a, b] = *p.where;
        if (s >= segs.size()) continue;
        DirSeg& seg = segs[s];
        if (is_spoken(seg)) continue;
        seg.narration = *p.text;
        seg.keep = true;
        seg.c = "mid";
        seg.t_start = a;
        seg.t_end = b;
        seg.ev.reset();
        seg.at.reset();
        while (s + 1 < segs.size() && segs[s + 1].t_start < b - 0.01 && !is_spoken(segs[s + 1]))
            segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(s + 1));
        lines.emplace_back(p.gap, fmt::format("{:.0f}s「{}」", std::nearbyint(a), first_chars(*p.text, 18)));
    }
    std::stable_sort(lines.begin(), lines.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [gap, line] : lines) out.log.push_back(std::move(line));
    out.filled = out.log.size();
    return out;
}

Result<Json> director_monologue_repair_apply(const Json& payload) {
    const Json& req = unwrap_payload(payload);
    auto segs = records::read_list_of<DirSeg>(request_member(req, "segments"), &read_dir_seg);
    if (!segs) return std::unexpected(Error{"director_monologue_repair_apply: " + segs.error().message});
    const std::string raw = string_member(req, "raw");
    std::vector<MonologueGap> gaps;
    const Json& gap_value = request_member(req, "gaps");
    if (auto g = read_gap_list(gap_value)) {
        gaps = std::move(*g);
    } else if (!gap_value.is_null()) {
        log_for("director")->warn("[Director] monologue repair: gap list unreadable ({}), no fill written",
                                  g.error().message);
    }
    auto outcome = apply_monologue_fills(*segs, raw, gaps);
    Json out = Json::object();
    out["segments"] = write_dir_segs(*segs);
    out["filled"] = outcome.filled;
    out["log"] = outcome.log;
    return out;
}

}  // namespace velkaro::director
