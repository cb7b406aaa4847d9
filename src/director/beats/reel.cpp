// Choosing the highlight reel's stretches from the beats, marks and speed changes, and
// shaping them into shots.
#include "director/beats/reel.h"

#include <algorithm>
#include <cmath>

#include "director/beats/beats.h"
#include "director/beats/beats_log.h"
#include "util/record_reader.h"

namespace velkaro::director {
namespace {

constexpr const char* kNoWork = "no span of work to use (is the whole recording idle?)";
constexpr const char* kAllSkipped = "the spans marked to skip cover every usable span";

struct ReelBeat {
    double score = 0, start = 0, end = 0;
    bool prep = false;
};
struct AgentBeat {
    double start = 0, end = 0;
    std::vector<TimePair> cores;
};
struct Candidate {
    double score = 0, start = 0, end = 0;
    bool follows = false;
};

std::optional<double> number_of(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}
bool flag_true(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

bool is_near(double x, TimePair s) { return s.first - 0.2 <= x && x <= s.second + 0.2; }
bool any_near(const std::vector<double>& xs, TimePair s) {
    return std::any_of(xs.begin(), xs.end(), [&](double x) { return is_near(x, s); });
}
bool covers(TimePair range, TimePair s) {
    const double ov = std::min(s.second, range.second) - std::max(s.first, range.first);
    return ov > 0 && ov > std::max(s.second - s.first, 0.000001) / 2;
}
bool same(TimePair a, TimePair b) { return a.first == b.first && a.second == b.second; }

double beats_duration(const Json& beats) {
    if (!beats.is_object()) return 0;
    auto v = beats.find("video");
    if (v == beats.end() || !v->is_object()) return 0;
    return number_of(*v, "duration").value_or(0.0);
}

std::vector<TimePair> cut_all(TimePair span, const std::vector<TimePair>& skips) {
    std::vector<TimePair> pieces = {span};
    for (const auto& s : skips) pieces = cut_ranges(pieces, s);
    return pieces;
}

std::vector<AgentBeat> collect_agent_beats(const Json& arr) {
    std::vector<AgentBeat> out;
    if (!arr.is_array()) return out;
    for (const auto& b : arr) {
        if (!b.is_object() || !flag_true(b, "agent")) continue;
        auto s = number_of(b, "start"), e = number_of(b, "end");
        if (!s || !e) continue;
        AgentBeat a{*s, *e, {}};
        if (auto c = b.find("agentCores"); c != b.end() && c->is_array())
            for (const auto& p : *c)
                if (p.is_array() && p.size() >= 2 && p[0].is_number() && p[1].is_number())
                    a.cores.emplace_back(p[0].get<double>(), p[1].get<double>());
        out.push_back(std::move(a));
    }
    return out;
}

// Everything the choosing steps share.
struct Selection {
    std::vector<SpeedRange> speeds;
    std::vector<TimePair> prep_spans, skips, must_keep;
    std::vector<ReelBeat> work;
    std::vector<double> highlights;
    double target = 0;

    std::optional<TimePair> attached_prep(TimePair s) const {
        for (const auto& p : prep_spans)
            if (std::abs(p.second - s.first) <= 0.01) return p;
        return std::nullopt;
    }
    double len(TimePair s) const { return output_length(s.first, s.second, speeds); }
    double len_with_prep(TimePair s) const {
        double v = len(s);
        if (auto p = attached_prep(s)) v += len(*p);
        return v;
    }
};

std::vector<TimePair> agent_selection(const Selection& sel, const std::vector<AgentBeat>& agents, double card_reserve) {
    const double budget = std::max(sel.target - std::max(card_reserve, 0.0), 0.0);
    auto agent_of = [&](TimePair s) -> const AgentBeat* {
        for (const auto& a : agents)
            if (a.start == s.first && a.end == s.second) return &a;
        return nullptr;
    };
    auto core_pieces = [&](const AgentBeat& a) {
        std::vector<TimePair> out;
        for (const auto& c : a.cores) {
            auto p = cut_all(c, sel.skips);
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    std::vector<TimePair> chosen;
    double f = 0;
    for (const auto& mk : sel.must_keep) {
        const AgentBeat* a = agent_of(mk);
        auto pieces = a ? core_pieces(*a) : std::vector<TimePair>{};
        if (a && !pieces.empty() && !any_near(sel.highlights, mk)) chosen.insert(chosen.end(), pieces.begin(), pieces.end());
        else chosen.push_back(mk);
    }
    for (const auto& c : chosen) f += sel.len_with_prep(c);

    std::vector<Candidate> first;
    for (const auto& w : sel.work) {
        const TimePair span{w.start, w.end};
        if (std::any_of(sel.must_keep.begin(), sel.must_keep.end(), [&](TimePair m) { return same(m, span); })) continue;
        if (const AgentBeat* a = agent_of(span)) {
            for (const auto& p : core_pieces(*a)) first.push_back({w.score, p.first, p.second, false});
        } else {
            first.push_back({w.score, w.start, w.end, false});
        }
    }
    std::stable_sort(first.begin(), first.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::size_t looks = 0;
    for (const auto& c : first)
        if (std::none_of(sel.work.begin(), sel.work.end(), [&](const ReelBeat& w) { return w.start == c.start && w.end == c.end; }))
            ++looks;
    for (const auto& c : first) {
        if (!(f < sel.target)) break;
        const TimePair span{c.start, c.end};
        if (std::any_of(chosen.begin(), chosen.end(), [&](TimePair x) { return same(x, span); })) continue;
        chosen.push_back(span);
        f += sel.len_with_prep(span);
    }
    const std::size_t after_first = chosen.size();

    std::vector<Candidate> second;
    for (const auto& w : sel.work) {
        const TimePair beat{w.start, w.end};
        if (!agent_of(beat)) continue;
        std::vector<TimePair> inside;
        for (const auto& c : chosen)
            if (c.first >= w.start - 0.000001 && c.second <= w.end + 0.000001) inside.push_back(c);
        if (inside.empty()) {
            auto pieces = cut_all(beat, sel.skips);
            if (!pieces.empty()) second.push_back({w.score, pieces.back().first, pieces.back().second, false});
            continue;
        }
        if (std::any_of(inside.begin(), inside.end(), [&](TimePair x) { return same(x, beat); })) continue;
        sort_by_start(inside);
        for (std::size_t i = 0; i < inside.size(); ++i) {
            const double gap_end = i + 1 < inside.size() ? inside[i + 1].first : w.end;
            auto pieces = cut_all({inside[i].second, gap_end}, sel.skips);
            if (!pieces.empty() && std::abs(pieces.front().first - inside[i].second) <= 0.000001)
                second.push_back({w.score, pieces.front().first, pieces.front().second, true});
        }
        auto lead = cut_all({w.start, inside.front().first}, sel.skips);
        if (!lead.empty() && std::abs(lead.back().second - inside.front().first) <= 0.000001)
            second.push_back({w.score, lead.back().first, lead.back().second, false});
    }
    std::stable_sort(second.begin(), second.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::size_t grown = 0;
    for (const auto& c : second) {
        const double remaining = budget - f;
        if (remaining < 0.3) break;
        const bool alone = !c.follows && std::none_of(chosen.begin(), chosen.end(), [&](TimePair x) {
            return std::abs(x.first - c.end) <= 0.000001;
        });
        double need = sel.len_with_prep({c.start, c.end});
        if (need <= remaining) {
            chosen.emplace_back(c.start, c.end);
        } else if (alone && remaining < 2.5) {
            continue;
        } else {
            double lo = 0, hi = c.end - c.start;
            auto part = [&](double l) { return c.follows ? TimePair{c.start, c.start + l} : TimePair{c.end - l, c.end}; };
            for (int i = 0; i < 40; ++i) {
                const double mid = (lo + hi) * 0.5;
                if (remaining > sel.len(part(mid))) lo = mid;
                else hi = mid;
            }
            chosen.push_back(part(hi));
            need = sel.len(part(hi));
        }
        f += need;
        ++grown;
    }
    ai_director_log()->info(
        "[HighlightReel] agent recording: {} agents, {} highlights, {} spans in the first round; {} grown in the second (to {:.0f}s, {:.0f}s kept for cards) → film {:.1f}s / target {:.0f}s",
        agents.size(), looks, after_first, grown, budget, sel.target - budget, f, sel.target);
    return chosen;
}

}  // namespace

Result<ReelUserEvent> read_reel_user_event(const Json& v) {
    if (!v.is_array()) return std::unexpected(records::invalid_type(v, "tuple struct ReelUserEvent"));
    if (v.size() < 4) return std::unexpected(records::invalid_length(v.size(), "tuple struct ReelUserEvent with 4 elements"));
    ReelUserEvent e;
    auto t = records::read_number(v[0]);
    if (!t) return std::unexpected(t.error());
    auto dur = records::read_number(v[1]);
    if (!dur) return std::unexpected(dur.error());
    auto kind = records::read_text(v[2]);
    if (!kind) return std::unexpected(kind.error());
    auto value = records::read_number(v[3]);
    if (!value) return std::unexpected(value.error());
    if (v.size() > 4) return std::unexpected(records::invalid_length(v.size(), "fewer elements in array"));
    return ReelUserEvent{std::move(*kind), *t, *dur, *value};
}

Result<SpeedRange> read_speed_range(const Json& v) {
    if (!v.is_array()) return std::unexpected(records::invalid_type(v, "tuple struct SpeedRange"));
    if (v.size() < 3) return std::unexpected(records::invalid_length(v.size(), "tuple struct SpeedRange with 3 elements"));
    double x[3];
    for (int i = 0; i < 3; ++i) {
        auto n = records::read_number(v[i]);
        if (!n) return std::unexpected(n.error());
        x[i] = *n;
    }
    if (v.size() > 3) return std::unexpected(records::invalid_length(v.size(), "fewer elements in array"));
    return SpeedRange{x[0], x[1], x[2]};
}

std::vector<SpeedRange> clean_speed_ranges(std::vector<SpeedRange> ranges) {
    std::erase_if(ranges, [](const SpeedRange& r) { return !(r.end > r.start && r.speed > 0.05 && std::abs(r.speed - 1) > 0.01); });
    sort_by_start_key(ranges, [](const SpeedRange& r) { return r.start; });
    return ranges;
}

double output_length(double a, double b, const std::vector<SpeedRange>& speeds) {
    if (speeds.empty()) return b - a;
    double pos = a, total = 0;
    for (const auto& r : speeds) {
        if (r.end <= pos) continue;
        if (r.start >= b) break;
        const double stop = std::min(r.end, b);
        const double sp = std::max(r.speed, 0.05);
        if (pos < r.start) total += (r.start - pos) + (stop - r.start) / sp;
        else total += (stop - pos) / sp;
        pos = stop;
        if (b <= stop) break;
    }
    if (pos < b) total += b - pos;
    return total;
}

std::vector<TimePair> cut_ranges(const std::vector<TimePair>& pieces, TimePair range) {
    std::vector<TimePair> out;
    for (auto [s, e] : pieces) {
        if (range.second <= s || range.first >= e) {
            out.emplace_back(s, e);
            continue;
        }
        const double le = std::min(range.first, e);
        if (le - s >= 0.8) out.emplace_back(s, le);
        const double rs = std::max(range.second, s);
        if (e - rs >= 0.8) out.emplace_back(rs, e);
    }
    return out;
}

std::vector<TimePair> drop_short_shots(const std::vector<TimePair>& shots, const std::vector<double>& highlights) {
    std::vector<TimePair> out;
    for (const auto& s : shots)
        if (s.second - s.first >= 2.499999 || any_near(highlights, s)) out.push_back(s);
    return out;
}

std::vector<TimePair> shape_shots(const std::vector<TimePair>& chosen, const ShotContext& ctx) {
    std::vector<TimePair> shots;
    for (const auto& c : chosen) {
        for (const auto& p : ctx.prep_spans)
            if (std::abs(p.second - c.first) <= 0.01) {
                shots.push_back(p);
                break;
            }
        shots.push_back(c);
    }
    sort_by_start(shots);
    std::vector<TimePair> joined;
    for (const auto& s : shots) {
        if (joined.empty() || joined.back().second + 1.2 < s.first) {
            joined.push_back(s);
            continue;
        }
        auto& last = joined.back();
        const bool chapter_in_gap =
            std::any_of(ctx.chapters.begin(), ctx.chapters.end(), [&](double c) { return last.second < c && c <= s.first; });
        if (chapter_in_gap && s.second - s.first >= 2.5 && last.second - last.first >= 2.5) joined.push_back(s);
        else last.second = std::max(last.second, s.second);
    }
    if (!ctx.skips.empty()) {
        std::vector<TimePair> cut;
        for (const auto& s : joined) {
            auto p = cut_all(s, ctx.skips);
            cut.insert(cut.end(), p.begin(), p.end());
        }
        joined = std::move(cut);
    }
    const auto short_count = std::count_if(joined.begin(), joined.end(), [](TimePair s) { return s.second - s.first < 2.5; });
    if (short_count > 0) {
        for (auto& s : joined) {
            const double length = s.second - s.first;
            if (length >= 2.5) continue;
            const double deficit = 2.5 - length;
            // An unknown duration (0) does not bound the room after the shot.
            double after = ctx.source_duration > 0 ? ctx.source_duration - s.second : deficit;
            double before = s.first;
            for (const auto& k : ctx.skips) {
                if (k.first >= s.second) after = std::min(after, k.first - s.second);
                if (k.second <= s.first) before = std::min(before, s.first - k.second);
            }
            const double grow_after = std::min(deficit, std::max(after, 0.0));
            const double grow_before = std::min(deficit - grow_after, std::max(before, 0.0));
            s.second += grow_after;
            s.first -= grow_before;
        }
        sort_by_start(joined);
        std::vector<TimePair> second;
        for (const auto& s : joined) {
            if (second.empty()) {
                second.push_back(s);
                continue;
            }
            auto& last = second.back();
            if (s.first <= last.second) {
                last.second = std::max(last.second, s.second);
                continue;
            }
            const bool short_side = s.second - s.first <= 2.500001 || last.second - last.first <= 2.500001;
            const bool skip_in_gap = std::any_of(ctx.skips.begin(), ctx.skips.end(),
                                                 [&](TimePair k) { return k.first < s.first && k.second > last.second; });
            if (s.first - last.second <= 1.6 && short_side && !skip_in_gap) last.second = std::max(last.second, s.second);
            else second.push_back(s);
        }
        joined = std::move(second);
        const auto still_short = std::count_if(joined.begin(), joined.end(), [](TimePair s) { return s.second - s.first < 2.5; });
        ai_director_log()->info("[HighlightReel] shortest shot {:.1f}s: {} spans lengthened ({} still short, held by the recording's edges or skipped spans)", 2.5, short_count,
                                still_short);
    }
    auto kept = drop_short_shots(joined, ctx.highlights);
    if (!kept.empty() && kept.size() < joined.size()) {
        ai_director_log()->info("[HighlightReel] {} scraps that cannot reach {:.1f}s dropped (held by cuts or the recording's edges)", joined.size() - kept.size(), 2.5);
        joined = std::move(kept);
    }
    return joined;
}

Result<ReelResult> select_highlight_reel(const Json& beats_result, double target, double card_reserve,
                                         const std::vector<ReelUserEvent>& events, const std::vector<SpeedRange>& speeds) {
    ReelResult result;
    result.source_duration = beats_duration(beats_result);
    static const Json kEmpty = Json::array();
    const Json* arr_p = &kEmpty;
    if (beats_result.is_object())
        if (auto it = beats_result.find("beats"); it != beats_result.end() && it->is_array()) arr_p = &*it;
    const Json& arr = *arr_p;
    bool telemetry = false;
    if (beats_result.is_object())
        if (auto it = beats_result.find("source"); it != beats_result.end() && it->is_string())
            telemetry = it->get<std::string>() == "telemetry";

    std::vector<ReelBeat> beats;
    for (const auto& b : arr) {
        if (!b.is_object() || flag_true(b, "idle")) continue;
        auto s = number_of(b, "start"), e = number_of(b, "end");
        if (!s || !e) continue;
        bool prep = false;
        if (auto p = b.find("prep"); p != b.end() && p->is_boolean()) {
            prep = p->get<bool>();
        } else if (telemetry) {
            auto zero = [&](const char* k) {
                auto n = number_of(b, k);
                return !n || *n == 0;
            };
            prep = zero("clicks") && zero("keys") && *e - *s <= 2.05;
        }
        auto score = number_of(b, "score");
        if (!score || !(*e - *s >= 0.8)) continue;
        beats.push_back({*score, *s, *e, prep});
    }
    if (beats.empty()) return fail_text(kNoWork);

    Selection sel;
    sel.speeds = speeds;
    sel.target = target;
    std::vector<double> chapters, issues, pending;
    for (const auto& ev : events) {
        if (ev.kind == "skip" || ev.kind == "away")
            sel.skips.push_back(ev.dur > 0 ? TimePair{ev.t, ev.t + ev.dur} : TimePair{ev.t - 0.5, ev.t + 0.5});
        else if (ev.kind == "highlight") sel.highlights.push_back(ev.t);
        else if (ev.kind == "chapter") chapters.push_back(ev.t);
        else if (ev.kind == "issue") issues.push_back(ev.t);
        else if (ev.kind == "pending") pending.push_back(ev.t);
    }
    const std::size_t before_skip = beats.size();
    std::erase_if(beats, [&](const ReelBeat& b) {
        return std::any_of(sel.skips.begin(), sel.skips.end(), [&](TimePair k) { return covers(k, {b.start, b.end}); });
    });
    if (beats.empty()) return fail_text(kAllSkipped);
    const std::size_t skipped = before_skip - beats.size();

    auto speed_covers = [&](TimePair s) {
        return std::any_of(speeds.begin(), speeds.end(), [&](const SpeedRange& r) { return covers({r.start, r.end}, s); });
    };
    for (auto& b : beats) {
        if (b.prep) continue;
        const TimePair s{b.start, b.end};
        if (any_near(sel.highlights, s) || any_near(chapters, s)) {
            sel.must_keep.push_back(s);
            b.score *= 10;
        } else if (any_near(issues, s)) {
            b.score *= 0.3;
        } else if (any_near(pending, s) || speed_covers(s)) {
            b.score *= 1.6;
        }
    }
    if (!speeds.empty()) {
        double src = 0, out = 0;
        for (const auto& b : beats) src += b.end - b.start, out += output_length(b.start, b.end, speeds);
        ai_director_log()->info("[HighlightReel] {} speed ranges drawn by hand: the target length is in film seconds (recording {:.1f}s → film {:.1f}s)", speeds.size(),
                                src, out);
    }
    if (!events.empty())
        ai_director_log()->info("[HighlightReel] marks: {} skips ({} beats removed), {} must-keep beats, {} chapters, {} issues, {} other", sel.skips.size(),
                                skipped, sel.must_keep.size(), chapters.size(), issues.size(), pending.size());

    auto is_bare = [&](const ReelBeat& b) { return telemetry && !b.prep && b.end - b.start <= 1.35; };
    const auto bare = std::size_t(std::count_if(beats.begin(), beats.end(), is_bare));
    if (std::all_of(beats.begin(), beats.end(), [&](const ReelBeat& b) { return b.prep || is_bare(b); })) {
        if (bare > 0) ai_director_log()->info("[HighlightReel] the recording holds bare beats only ({}): they are kept", bare);
    } else if (bare > 0) {
        const std::size_t n0 = beats.size();
        std::erase_if(beats, [&](const ReelBeat& b) {
            if (!is_bare(b)) return false;
            const TimePair s{b.start, b.end};
            return !(any_near(sel.highlights, s) || any_near(chapters, s) || any_near(pending, s) || speed_covers(s));
        });
        const std::size_t removed = n0 - beats.size();
        ai_director_log()->info("[HighlightReel] {} bare beats (one action, ≤{:.1f}s, nothing around): {} left out, {} kept as marked", bare, 1.3,
                                removed, bare - removed);
    }

    for (const auto& b : beats) {
        if (b.prep) sel.prep_spans.emplace_back(b.start, b.end);
        else sel.work.push_back(b);
    }
    if (sel.work.empty()) return fail_text(kNoWork);
    for (const auto& w : sel.work) result.work_total += sel.len_with_prep({w.start, w.end});

    const auto agents = telemetry ? collect_agent_beats(arr) : std::vector<AgentBeat>{};
    std::vector<TimePair> chosen;
    if (result.work_total <= target) {
        for (const auto& w : sel.work) chosen.emplace_back(w.start, w.end);
    } else if (!agents.empty()) {
        chosen = agent_selection(sel, agents, card_reserve);
    } else {
        chosen = sel.must_keep;
        double f = 0;
        for (const auto& c : chosen) f += sel.len_with_prep(c);
        auto order = sel.work;
        std::stable_sort(order.begin(), order.end(), [](const ReelBeat& a, const ReelBeat& b) { return a.score > b.score; });
        for (const auto& w : order) {
            if (!(f < target)) break;
            const TimePair s{w.start, w.end};
            if (std::any_of(chosen.begin(), chosen.end(), [&](TimePair x) { return same(x, s); })) continue;
            chosen.push_back(s);
            f += sel.len_with_prep(s);
        }
    }
    result.segments = shape_shots(chosen, {sel.prep_spans, sel.skips, chapters, sel.highlights, result.source_duration});
    for (const auto& s : result.segments) result.kept += s.second - s.first;
    ai_director_log()->info("[HighlightReel] {} beats → {} segments, {:.1f}s / {:.1f}s (target {:.0f}s)", arr.size(),
                            result.segments.size(), result.kept, result.source_duration, target);
    return result;
}

Result<ReelResult> select_reel_in_window(const Json& beats_result, double target, double card_reserve,
                                         const std::vector<ReelUserEvent>& events, const std::vector<SpeedRange>& speeds,
                                         double ws, double we) {
    const double duration = beats_duration(beats_result);
    auto ev = events;
    if (ws > 0.05) ev.push_back({"skip", 0, ws, 1});
    if (duration > 0) {
        const double far = std::max(we, duration);
        if (we < far - 0.05) ev.push_back({"skip", we, far - we, 1});
    }
    Json copy = beats_result;
    if (copy.is_object())
        if (auto it = copy.find("beats"); it != copy.end() && it->is_array()) {
            Json kept = Json::array();
            for (auto b : *it) {
                if (!b.is_object()) continue;
                auto s = number_of(b, "start"), e = number_of(b, "end");
                if (!s || !e) continue;
                const double a = std::max(*s, ws), z = std::min(*e, we);
                if (!(z - a >= 0.3)) continue;
                b["start"] = a;
                b["end"] = z;
                kept.push_back(std::move(b));
            }
            *it = std::move(kept);
        }
    auto r = select_highlight_reel(copy, std::min(target, we - ws), card_reserve, ev, speeds);
    if (!r) return r;
    std::vector<TimePair> clipped;
    double kept = 0;
    for (auto [s, e] : r->segments) {
        const double a = std::max(s, ws), z = std::min(e, we);
        if (z - a >= 0.3) {
            clipped.emplace_back(a, z);
            kept += z - a;
        }
    }
    r->segments = std::move(clipped);
    r->kept = kept;
    return r;
}

Json reel_reply(const ReelResult& r, double target, const Json& beats) {
    auto r2 = [](double x) { return std::isfinite(x) ? Json(std::round(x * 100.0) / 100.0) : Json(nullptr); };
    auto fin = [](double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); };
    Json segs = Json::array();
    for (auto [s, e] : r.segments) segs.push_back(Json::array({r2(s), r2(e)}));
    Json reply = Json::object();
    reply["schemaVersion"] = "0.1";
    reply["target"] = fin(target);
    reply["sourceDuration"] = fin(r.source_duration);
    reply["keptDuration"] = r2(r.kept);
    reply["workTotal"] = r2(r.work_total);
    reply["segments"] = std::move(segs);
    Json copy = nullptr;
    if (beats.is_object())
        if (auto it = beats.find("beats"); it != beats.end()) copy = *it;
    reply["beats"] = std::move(copy);
    return reply;
}

Result<Json> run_highlight_reel(const std::string& video_path, double target, std::optional<double> card_reserve,
                                const std::vector<ReelUserEvent>& events, const std::vector<SpeedRange>& speeds,
                                std::optional<TimePair> window) {
    auto beats = load_or_extract_beats(video_path);
    if (!beats) return std::unexpected(beats.error());
    const double duration = beats_duration(*beats);
    if (duration > 5) target = std::min(target, duration);
    const double reserve = card_reserve.value_or(0.0);
    Result<ReelResult> r;
    if (window && window->second - window->first > 0.5) {
        r = select_reel_in_window(*beats, target, reserve, events, speeds, window->first, window->second);
        if (r)
            ai_director_log()->info("[HighlightReel] only {:.1f}–{:.1f}s → {} spans, {:.1f}s", window->first, window->second,
                                    r->segments.size(), r->kept);
    } else {
        r = select_highlight_reel(*beats, target, reserve, events, speeds);
    }
    if (!r) return std::unexpected(r.error());
    return reel_reply(*r, target, *beats);
}

}  // namespace velkaro::director
