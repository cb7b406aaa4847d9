// A day's summaries from its input logs: the beats, the story, the label statistics and
// the clip suggestions.
#include "director/daily/day_beats.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "director/daily/daily_store.h"
#include "input/typed_text.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "util/record_writer.h"
#include "util/text.h"

namespace velkaro::daily {

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_unicode_white(s)); }

bool has_text(const std::optional<std::string>& s) { return s && !trim_unicode_white(*s).empty(); }

template <typename T>
bool contains(const std::vector<T>& v, const T& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

std::size_t char_count(std::string_view s) { return input::utf8_to_u32(s).size(); }

std::uint64_t span_ms(std::uint64_t start, std::uint64_t end) { return end > start ? end - start : 0; }

bool excluded_control(std::int32_t ct) { return ct == 50006 || ct == 50020 || ct == 50030; }

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The nearest whole number, a half going to the even neighbour.
long long round_half_even(double v) {
    double f = std::floor(v);
    double diff = v - f;
    if (diff > 0.5) return static_cast<long long>(f) + 1;
    if (diff < 0.5) return static_cast<long long>(f);
    long long i = static_cast<long long>(f);
    return i % 2 == 0 ? i : i + 1;
}

}  // namespace

// ---- Beats ----------------------------------------------------------------------------------------

std::string app_from_title(std::string_view title) {
    for (std::string_view sep : {" - ", " — ", " | ", " – "}) {
        auto pos = title.rfind(sep);
        if (pos == std::string_view::npos) continue;
        std::string after = trimmed(title.substr(pos + sep.size()));
        if (!after.empty()) return after;
    }
    return trimmed(title);
}

std::vector<std::string> beat_app_keys(const DayBeat& b) {
    std::vector<std::string> out;
    if (!b.procs.empty()) {
        for (const auto& p : b.procs) {
            auto it = std::find_if(b.labels.begin(), b.labels.end(), [&](const auto& l) { return l.first == p; });
            out.push_back(it != b.labels.end() ? it->second : p);
        }
        return out;
    }
    for (const auto& a : b.apps) {
        std::string k = app_from_title(a);
        if (!k.empty() && !contains(out, k)) out.push_back(std::move(k));
    }
    return out;
}

bool is_own_control_beat(const DayBeat& b) {
    bool own = false;
    if (!b.procs.empty()) {
        own = std::all_of(b.procs.begin(), b.procs.end(), [](const std::string& p) { return ascii_iequals(p, "velkaro"); });
    } else if (!b.apps.empty()) {
        own = std::all_of(b.apps.begin(), b.apps.end(), [](const std::string& a) { return a.starts_with("Velkaro"); });
    }
    if (!own) return false;
    static constexpr std::string_view kControls[] = {"开始全天记录",          "停止全天记录",        "Start all-day record",
                                                     "Stop all-day record", "开始录制",            "停止录制",
                                                     "Start Recording",     "Stop Recording"};
    bool controls = !b.names.empty() && std::all_of(b.names.begin(), b.names.end(), [](const std::string& n) {
        std::string_view s = n;
        while (s.starts_with("≈")) s.remove_prefix(std::string_view("≈").size());
        return std::any_of(std::begin(kControls), std::end(kControls), [&](std::string_view w) { return s.starts_with(w); });
    });
    return controls || span_ms(b.start_ms, b.end_ms) <= 60000;
}

namespace {

void join_into(DayBeat& l, const DayBeat& b, const BeatSettings& s) {
    l.end_ms = std::max(l.end_ms, b.end_ms);
    l.clicks += b.clicks;
    l.keys += b.keys;
    for (const auto& a : b.apps)
        if (!contains(l.apps, a)) l.apps.push_back(a);
    for (const auto& p : b.procs)
        if (!contains(l.procs, p)) l.procs.push_back(p);
    for (const auto& pair : b.labels)
        if (std::none_of(l.labels.begin(), l.labels.end(), [&](const auto& x) { return x.first == pair.first; }))
            l.labels.push_back(pair);
    for (const auto& h : b.hosts)
        if (!contains(l.hosts, h) && l.hosts.size() < 12) l.hosts.push_back(h);
    for (const auto& n : b.names)
        if (!contains(l.names, n) && l.names.size() < s.max_names) l.names.push_back(n);
    if (l.app.empty() && !l.apps.empty()) l.app = l.apps.front();
}

bool share_any(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& x) { return contains(b, x); });
}

}  // namespace

std::vector<DayBeat> build_daily_beats(const std::vector<DayEvent>& events, const BeatSettings& s) {
    RepeatedClickFilter repeated;
    // Pass 1: grouping.
    std::vector<DayBeat> finished;
    std::optional<DayBeat> open;
    std::string last_key, title;
    std::uint64_t prev = 0;
    auto close = [&] {
        if (open) finished.push_back(std::move(*open));
        open.reset();
    };
    bool first = true;
    for (const DayEvent& e : events) {
        if (!repeated.keep(e)) continue;
        if (!first && span_ms(prev, e.t) >= s.split_gap_ms) close();
        first = false;
        prev = e.t;
        if (e.kind == DayEventKind::Focus && e.win) {
            std::string key = has_text(e.proc) ? trimmed(*e.proc) : app_from_title(*e.win);
            if (key != last_key) {
                close();
                last_key = key;
            }
            if (*e.win != title) title = *e.win;
        }
        if (e.kind == DayEventKind::Target && title.empty() && e.win) title = *e.win;
        if (!open) {
            open.emplace();
            open->start_ms = open->end_ms = e.t;
            if (!title.empty()) {
                open->app = title;
                open->apps.push_back(title);
            }
        }
        DayBeat& b = *open;
        if (b.app.empty() && !title.empty()) b.app = title;
        if (!title.empty() && !contains(b.apps, title)) b.apps.push_back(title);
        if (has_text(e.proc)) {
            if (!contains(b.procs, *e.proc)) b.procs.push_back(*e.proc);
            if (has_text(e.app) &&
                std::none_of(b.labels.begin(), b.labels.end(), [&](const auto& l) { return l.first == *e.proc; }))
                b.labels.emplace_back(*e.proc, *e.app);
        }
        if (has_text(e.host) && !contains(b.hosts, *e.host) && b.hosts.size() < 12) b.hosts.push_back(*e.host);
        b.end_ms = e.t;
        switch (e.kind) {
            case DayEventKind::Click: ++b.clicks; break;
            case DayEventKind::Key: ++b.keys; break;
            case DayEventKind::Target:
                if (e.uin && !excluded_control(e.ct) && char_count(*e.uin) <= 60) {
                    std::string name = (e.uia ? "≈" : "") + *e.uin;
                    if (e.uir) name += "(" + *e.uir + ")";
                    if (!contains(b.names, name) && b.names.size() < s.max_names) b.names.push_back(std::move(name));
                }
                break;
            case DayEventKind::Mark:
                if (has_text(e.uin)) {
                    std::string name = "★ " + trimmed(*e.uin);
                    if (!contains(b.names, name)) b.names.insert(b.names.begin(), std::move(name));
                }
                break;
            default: break;
        }
    }
    close();

    // Pass 2: joining.
    std::vector<DayBeat> joined;
    for (std::size_t i = 0; i < finished.size(); ++i) {
        const DayBeat& b = finished[i];
        if (joined.empty()) {
            joined.push_back(b);
            continue;
        }
        DayBeat& l = joined.back();
        std::uint64_t gap = span_ms(l.end_ms, b.start_ms);
        auto k = beat_app_keys(l);
        bool shared = share_any(beat_app_keys(b), k);
        bool detour = false;
        if (!shared) {
            for (std::size_t j = i + 1; j < finished.size(); ++j) {
                if (span_ms(b.end_ms, finished[j].start_ms) > s.merge_gap_ms) break;
                if (share_any(beat_app_keys(finished[j]), k)) {
                    detour = true;
                    break;
                }
            }
        }
        bool untitled = l.apps.empty() && b.apps.empty();
        if (gap <= s.merge_gap_ms && (shared || detour || untitled)) join_into(l, b, s);
        else joined.push_back(b);
    }

    // Pass 3: the beats worth showing.
    std::vector<DayBeat> out;
    for (auto& b : joined) {
        bool idle = span_ms(b.start_ms, b.end_ms) < s.min_ms && b.clicks + b.keys < s.min_inputs;
        if (idle || is_own_control_beat(b)) continue;
        out.push_back(std::move(b));
    }
    return out;
}

Result<std::vector<DayBeat>> load_day_beats(const std::filesystem::path& root, std::string_view date) {
    auto events = load_day_events(root, date);
    if (!events) return std::unexpected(events.error());
    return build_daily_beats(*events);
}

std::string describe_clicked_labels(const DayBeat& b, bool zh) {
    const std::uint64_t d = span_ms(b.start_ms, b.end_ms);
    const auto minutes = static_cast<long long>(std::llround(static_cast<double>(d) / 60000.0));
    std::string dur = minutes > 0 ? fmt::format(fmt::runtime(zh ? "{} 分钟" : "{} min"), minutes)
                                  : fmt::format(fmt::runtime(zh ? "{} 秒" : "{}s"), d / 1000);
    auto keys = beat_app_keys(b);
    std::string programs;
    if (keys.empty()) programs = zh ? "未知窗口" : "unknown window";
    else if (keys.size() == 1) programs = keys[0];
    else if (zh) programs = fmt::format("{} / {} 等 {} 个程序", keys[0], keys[1], keys.size());
    // Two programs are named both; "and 0 more apps" would be no English.
    else if (keys.size() == 2) programs = fmt::format("{} / {}", keys[0], keys[1]);
    else programs = fmt::format("{} / {} and {} more apps", keys[0], keys[1], keys.size() - 2);
    std::string head;
    if (b.hosts.empty()) {
        head = fmt::format("{} · {}", programs, dur);
    } else {
        std::string shown;
        for (std::size_t i = 0; i < std::min<std::size_t>(3, b.hosts.size()); ++i) shown += (i ? " / " : "") + b.hosts[i];
        std::string more;
        if (b.hosts.size() > 3) more = zh ? fmt::format(" 等 {} 个站", b.hosts.size()) : fmt::format(" +{}", b.hosts.size() - 3);
        head = fmt::format("{} ({}{}) · {}", programs, shown, more, dur);
    }
    if (!b.names.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < b.names.size(); ++i) joined += (i ? (zh ? "、" : ", ") : "") + b.names[i];
        head += fmt::format(fmt::runtime(zh ? " · 点了 {}" : " · clicked {}"), joined);
    }
    if (b.keys > 0) head += fmt::format(fmt::runtime(zh ? " · {} 次击键" : " · {} keystrokes"), b.keys);
    return head;
}

std::optional<std::string> pick_beat_label(const DayBeat& b, const std::vector<Label>& labels) {
    std::optional<std::string> best;
    std::uint64_t best_overlap = 0;
    for (const auto& l : labels) {
        std::uint64_t lo = std::max(l.start_ms, b.start_ms), hi = std::min(l.end_ms, b.end_ms);
        if (lo >= hi) continue;
        if (!best || hi - lo >= best_overlap) {
            best = l.text;
            best_overlap = hi - lo;
        }
    }
    return best;
}

Json beat_json(const DayBeat& b) {
    using B = DayBeat;
    Json o = records::write_fields(b, "start_ms", &B::start_ms, "end_ms", &B::end_ms, "app", &B::app, "apps", &B::apps,
                                   "procs", &B::procs);
    Json labels = Json::array();
    for (const auto& [p, a] : b.labels) labels.push_back(Json::array({p, a}));
    o["labels"] = std::move(labels);
    records::put_fields(o, b, "hosts", &B::hosts, "names", &B::names, "clicks", &B::clicks, "keys", &B::keys);
    return o;
}

// ---- Story ----------------------------------------------------------------------------------------

std::vector<ScoredBeat> score_day_story(const std::vector<DayBeat>& day, const std::vector<DayBeat>& history,
                                        std::size_t max_items, bool zh) {
    std::unordered_map<std::string, std::vector<std::uint64_t>> table;
    for (const auto& h : history)
        for (const auto& n : h.names) table[n].push_back(span_ms(h.start_ms, h.end_ms));
    std::vector<ScoredBeat> scored;
    for (const auto& b : day) {
        const std::uint64_t d = span_ms(b.start_ms, b.end_ms);
        if (d < 60000 || b.clicks + b.keys < 10) continue;
        ScoredBeat s;
        s.start_ms = b.start_ms;
        s.end_ms = b.end_ms;
        double bonus = 0;
        if (!b.names.empty()) {
            double fraction = 1.0;
            if (!table.empty()) {
                std::size_t fresh = std::count_if(b.names.begin(), b.names.end(),
                                                  [&](const std::string& n) { return !table.contains(n); });
                fraction = static_cast<double>(fresh) / static_cast<double>(b.names.size());
            }
            if (fraction >= 0.6) {
                bonus += 2 * fraction;
                if (history.empty()) s.reasons.push_back(zh ? "还没有可比的历史" : "no history to compare against yet");
                else if (fraction > 0.95) s.reasons.push_back(zh ? "今天才第一次做的事" : "first time doing this");
                else
                    s.reasons.push_back(fmt::format(fmt::runtime(zh ? "用到的东西有 {}% 是新的" : "{}% of what you touched is new"),
                                                    round_half_even(fraction * 100)));
            }
        }
        std::vector<std::uint64_t> samples;
        for (const auto& n : b.names)
            if (auto it = table.find(n); it != table.end()) samples.insert(samples.end(), it->second.begin(), it->second.end());
        if (samples.size() >= 3) {
            std::sort(samples.begin(), samples.end());
            std::uint64_t median = samples[samples.size() / 2];
            double ratio = static_cast<double>(d) / static_cast<double>(std::max<std::uint64_t>(median, 1));
            if (ratio >= 2.0) {
                s.reasons.push_back(fmt::format(fmt::runtime(zh ? "比平时久 {} 倍" : "{}x longer than usual"), round_half_even(ratio)));
                bonus += (std::min(ratio, 6.0) - 1) * 0.5;
            }
        }
        const std::size_t n = beat_app_keys(b).size();
        if (n >= 3) {
            s.reasons.push_back(fmt::format(fmt::runtime(zh ? "在 {} 个程序之间来回" : "bounced between {} apps"), n));
            bonus += static_cast<double>(std::min<std::size_t>(n - 2, 4)) * 0.4;
        }
        if (s.reasons.empty()) continue;
        s.score = 0.5 * std::min(static_cast<double>(d) / 600000.0, 1.0) + bonus;
        scored.push_back(std::move(s));
    }
    std::stable_sort(scored.begin(), scored.end(), [](const ScoredBeat& a, const ScoredBeat& b) { return a.score > b.score; });
    if (scored.size() > max_items) scored.resize(max_items);
    return scored;
}

// ---- Label statistics -----------------------------------------------------------------------------

LabelProfile beat_profile(const std::vector<const DayBeat*>& beats) {
    LabelProfile p;
    for (const DayBeat* b : beats) {
        if (!b->app.empty()) p.apps.insert(app_from_title(b->app));
        p.names.insert(b->names.begin(), b->names.end());
    }
    return p;
}

std::vector<LabelSpan> find_similar_spans(const LabelProfile& profile, const std::vector<DayBeat>& beats,
                                          double threshold, std::uint64_t gap_ms) {
    std::vector<LabelSpan> kept;
    for (const auto& b : beats) {
        LabelProfile p = beat_profile({&b});
        double score = 0;
        bool shares_app = std::any_of(p.apps.begin(), p.apps.end(), [&](const std::string& a) { return profile.apps.contains(a); });
        if (shares_app) {
            if (profile.names.empty() || p.names.empty()) {
                score = 0.34;
            } else {
                std::size_t common = std::count_if(p.names.begin(), p.names.end(),
                                                   [&](const std::string& n) { return profile.names.contains(n); });
                score = static_cast<double>(common) / static_cast<double>(profile.names.size());
            }
        }
        if (score >= threshold) kept.push_back({b.start_ms, b.end_ms, score});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const LabelSpan& a, const LabelSpan& b) { return a.start_ms < b.start_ms; });
    std::vector<LabelSpan> merged;
    for (const auto& k : kept) {
        if (!merged.empty() && span_ms(merged.back().end_ms, k.start_ms) <= gap_ms) {
            merged.back().end_ms = std::max(merged.back().end_ms, k.end_ms);
            merged.back().score = std::max(merged.back().score, k.score);
        } else {
            merged.push_back(k);
        }
    }
    return merged;
}

std::vector<LabelStat> label_statistics_over(const std::vector<RecordedDay>& days) {
    std::map<std::string, std::vector<const Label*>> groups;
    for (const auto& d : days)
        for (const auto& l : d.labels) groups[l.text].push_back(&l);
    std::vector<LabelStat> out;
    for (const auto& [text, labels] : groups) {
        std::vector<const DayBeat*> evidence;
        for (const auto& d : days)
            for (const auto& b : d.beats)
                if (std::any_of(labels.begin(), labels.end(), [&](const Label* l) {
                        return std::max(b.start_ms, l->start_ms) < std::min(b.end_ms, l->end_ms);
                    }))
                    evidence.push_back(&b);
        if (evidence.empty()) continue;
        LabelProfile profile = beat_profile(evidence);
        LabelStat st;
        st.text = text;
        std::vector<LabelSpan> spans;
        for (const auto& d : days) {
            auto day_spans = find_similar_spans(profile, d.beats, 0.5, 300000);
            if (!day_spans.empty()) ++st.days;
            spans.insert(spans.end(), day_spans.begin(), day_spans.end());
        }
        st.count = spans.size();
        for (const auto& s : spans) st.total_ms += span_ms(s.start_ms, s.end_ms);
        st.avg_ms = st.count ? st.total_ms / st.count : 0;
        std::stable_sort(spans.begin(), spans.end(), [](const LabelSpan& a, const LabelSpan& b) { return a.start_ms > b.start_ms; });
        if (spans.size() > 5) spans.resize(5);
        st.recent = std::move(spans);
        st.evidence = profile.names.size();
        out.push_back(std::move(st));
    }
    std::stable_sort(out.begin(), out.end(), [](const LabelStat& a, const LabelStat& b) { return a.total_ms > b.total_ms; });
    return out;
}

Result<std::vector<LabelStat>> label_statistics() {
    auto root = daily_root_dir();
    if (!root) return fail_text(std::string(kNoRoot));
    auto dates = list_recorded_days_in(*root);
    if (!dates) return std::unexpected(dates.error());
    std::vector<RecordedDay> days;
    for (const auto& date : *dates) {
        RecordedDay d;
        d.date = date;
        if (auto beats = load_day_beats(*root, date)) d.beats = std::move(*beats);
        d.labels = read_day_labels(*root, date);
        days.push_back(std::move(d));
    }
    return label_statistics_over(days);
}

Json label_stat_json(const LabelStat& s) {
    using S = LabelStat;
    Json o = records::write_fields(s, "text", &S::text, "count", &S::count, "total_ms", &S::total_ms, "avg_ms",
                                   &S::avg_ms, "days", &S::days);
    Json recent = Json::array();
    for (const auto& r : s.recent)
        recent.push_back(records::write_fields(r, "start_ms", &LabelSpan::start_ms, "end_ms", &LabelSpan::end_ms,
                                               "score", &LabelSpan::score));
    o["recent"] = std::move(recent);
    o["evidence"] = s.evidence;
    return o;
}

// ---- Steps ----------------------------------------------------------------------------------------

std::vector<ActionStep> build_action_steps(const std::vector<DayEvent>& events) {
    std::unordered_map<std::uint64_t, const DayEvent*> targets;
    std::unordered_map<std::uint64_t, std::string> fields;
    for (const auto& e : events) {
        if (e.kind == DayEventKind::Target) targets.try_emplace(e.t, &e);
        if (e.kind == DayEventKind::FocusControl && e.uin && !excluded_control(e.ct) && char_count(*e.uin) <= 60)
            fields.try_emplace(e.t, e.uir ? fmt::format("{}({})", *e.uin, *e.uir) : *e.uin);
    }
    std::vector<ActionStep> steps;
    struct Burst {
        bool open = false;
        std::uint64_t start_t = 0, last_t = 0, keys = 0;
    } burst;
    std::string last_title;
    RepeatedClickFilter repeated;
    auto close_burst = [&] {
        if (burst.open && burst.keys > 0) {
            TypingStep t;
            if (auto it = fields.find(burst.start_t); it != fields.end()) t.field = it->second;
            t.keys = burst.keys;
            steps.emplace_back(std::move(t));
        }
        burst = {};
    };
    for (const auto& e : events) {
        if (!repeated.keep(e)) continue;
        if (burst.open && e.kind != DayEventKind::Key) {
            bool soft = e.kind == DayEventKind::Move || e.kind == DayEventKind::FocusControl;
            if (!soft || span_ms(burst.last_t, e.t) > 2000) close_burst();
        }
        switch (e.kind) {
            case DayEventKind::Click: {
                ClickStep c;
                if (auto it = targets.find(e.t); it != targets.end()) {
                    const DayEvent& tg = *it->second;
                    if (tg.uin && !excluded_control(tg.ct) && char_count(*tg.uin) <= 60) c.label = tg.uin;
                    c.role = tg.uir;
                    c.approximate = tg.uia;
                }
                auto* last = steps.empty() ? nullptr : std::get_if<ClickStep>(&steps.back());
                if (last && last->label == c.label && last->role == c.role && last->approximate == c.approximate)
                    ++last->count;
                else
                    steps.emplace_back(std::move(c));
                break;
            }
            case DayEventKind::Key:
                if (burst.open && span_ms(burst.last_t, e.t) <= 2000) {
                    burst.last_t = e.t;
                    ++burst.keys;
                } else {
                    close_burst();
                    burst = {true, e.t, e.t, 1};
                }
                break;
            case DayEventKind::Scroll:
                if (auto* last = steps.empty() ? nullptr : std::get_if<ScrollStep>(&steps.back())) ++last->count;
                else steps.emplace_back(ScrollStep{});
                break;
            case DayEventKind::Focus:
                if (e.win && *e.win != last_title) {
                    last_title = *e.win;
                    steps.emplace_back(SwitchStep{*e.win});
                }
                break;
            case DayEventKind::Clipboard: steps.emplace_back(CopyStep{e.uin, e.win, e.n}); break;
            case DayEventKind::PasswordField:
                if (steps.empty() || !std::holds_alternative<PasswordStep>(steps.back())) steps.emplace_back(PasswordStep{});
                break;
            default: break;
        }
    }
    close_burst();
    return steps;
}

std::string phrase_step(const ActionStep& step, bool zh) {
    struct Visitor {
        bool zh;
        std::string operator()(const SwitchStep& s) const { return fmt::format(fmt::runtime(zh ? "切到《{}》" : "Switched to {}"), s.title); }
        std::string operator()(const ClickStep& c) const {
            const std::uint64_t n = c.count;
            if (!c.label) {
                if (!c.role) return zh ? "点了一下(没拿到控件名)" : "Clicked something (no control name)";
                std::string times = n >= 2 ? fmt::format(fmt::runtime(zh ? ",共 {} 下" : ", {} times"), n) : "";
                return fmt::format(fmt::runtime(zh ? "点了一个{}{}" : "Clicked a {}{}"), *c.role, times);
            }
            if (!c.approximate) {
                std::string times = n >= 2 ? fmt::format(fmt::runtime(zh ? ",连点 {} 下" : ", {} times"), n) : "";
                if (!c.role) return fmt::format(fmt::runtime(zh ? "点了『{}』{}" : "Clicked {}{}"), *c.label, times);
                return fmt::format(fmt::runtime(zh ? "点了『{}』({}){}" : "Clicked {} ({}){}"), *c.label, *c.role, times);
            }
            std::string times = n >= 2 ? fmt::format(fmt::runtime(zh ? " {} 下" : " {} times"), n) : (zh ? "一下" : " once");
            if (!c.role) {
                if (zh) return fmt::format("在『{}』那一带点了{}", *c.label, times);
                return fmt::format("Clicked{} somewhere around {}", times, *c.label);
            }
            if (zh) return fmt::format("在『{}』那一带的{}上点了{}", *c.label, *c.role, times);
            return fmt::format("Clicked{} somewhere in the {} around {}", times, *c.role, *c.label);
        }
        std::string operator()(const TypingStep& t) const {
            if (!t.field) return fmt::format(fmt::runtime(zh ? "输入 {} 个字符" : "Typed {} characters"), t.keys);
            if (zh) return fmt::format("在『{}』里输入 {} 个字符", *t.field, t.keys);
            return fmt::format("Typed {} characters into {}", t.keys, *t.field);
        }
        std::string operator()(const ScrollStep& s) const { return fmt::format(fmt::runtime(zh ? "滚动 {} 次" : "Scrolled {} times"), s.count); }
        std::string operator()(const PasswordStep&) const {
            return zh ? "在密码框里输入(内容与长度都未记录)" : "Typed into a password field (content and length not recorded)";
        }
        std::string operator()(const CopyStep& c) const {
            if (!c.text) {
                if (!c.source)
                    return fmt::format(fmt::runtime(zh ? "复制了一段内容({} 字,内容未记录)" : "Copied something ({} chars, content not recorded)"),
                                       c.chars);
                if (zh) return fmt::format("从《{}》复制了 {} 个字符(内容未记录)", *c.source, c.chars);
                return fmt::format("Copied {} characters from {} (content not recorded)", c.chars, *c.source);
            }
            if (!c.source) return fmt::format(fmt::runtime(zh ? "复制了「{}」({} 字)" : "Copied \"{}\" ({} chars)"), *c.text, c.chars);
            if (zh) return fmt::format("从《{}》复制了「{}」({} 字)", *c.source, *c.text, c.chars);
            return fmt::format("Copied \"{}\" ({} chars) from {}", *c.text, c.chars, *c.source);
        }
    };
    return std::visit(Visitor{zh}, step);
}

// ---- Commands -------------------------------------------------------------------------------------

bool lang_is_chinese(const std::optional<std::string>& lang) {
    if (!lang) return true;
    return lang->size() >= 2 && lang->compare(0, 2, "zh") == 0;
}

namespace {

std::string today_text() { return date_text(local_stamp_now()); }

struct DayAndLang {
    std::string date;
    bool zh = true;
};

Result<DayAndLang> read_beats_args(const app::CommandContext& ctx, const Json& args) {
    auto v = read_day_args(ctx, args, {{"date", "date"}, {"lang", "lang"}}, "BeatsArgs", true);
    if (!v) return std::unexpected(v.error());
    auto date = day_field<std::string>(ctx, (*v)[0], "date");
    if (!date) return std::unexpected(date.error());
    auto lang = day_field<std::string>(ctx, (*v)[1], "lang");
    if (!lang) return std::unexpected(lang.error());
    return DayAndLang{date->value_or(today_text()), lang_is_chinese(*lang)};
}

// Runs `job(root, args, beats)` as a guarded day job over the beats of the day the
// arguments name.
template <class Job>
Result<Json> with_day_beats(const app::CommandContext& ctx, const Json& args, Job job) {
    auto a = read_beats_args(ctx, args);
    if (!a) return std::unexpected(a.error());
    return guarded_day_job([&]() -> Result<Json> {
        auto root = daily_root_dir();
        if (!root) return fail_text(std::string(kNoRoot));
        auto beats = load_day_beats(*root, a->date);
        if (!beats) return std::unexpected(beats.error());
        return job(*root, *a, *beats);
    });
}

Result<Json> beats_command(const app::CommandContext& ctx, const Json& args) {
    return with_day_beats(ctx, args, [](const fs::path& root, const DayAndLang& a,
                                        const std::vector<DayBeat>& beats) -> Result<Json> {
        auto labels = read_day_labels(root, a.date);
        Json out = Json::array();
        for (const auto& b : beats) {
            Json item = beat_json(b);
            item["text"] = describe_clicked_labels(b, a.zh);
            auto label = pick_beat_label(b, labels);
            item["label"] = label ? Json(*label) : Json(nullptr);
            out.push_back(std::move(item));
        }
        return out;
    });
}

Result<Json> story_command(const app::CommandContext& ctx, const Json& args) {
    return with_day_beats(ctx, args, [](const fs::path& root, const DayAndLang& a,
                                        const std::vector<DayBeat>& beats) -> Result<Json> {
        auto days = list_recorded_days_in(root);
        if (!days) return std::unexpected(days.error());
        std::vector<DayBeat> history;
        int taken = 0;
        for (const auto& d : *days) {
            if (d == a.date) continue;
            if (taken++ == 6) break;
            if (auto h = load_day_beats(root, d)) history.insert(history.end(), h->begin(), h->end());
        }
        auto labels = read_day_labels(root, a.date);
        Json out = Json::array();
        for (const auto& s : score_day_story(beats, history, 6, a.zh)) {
            using B = ScoredBeat;
            Json item = records::write_fields(s, "start_ms", &B::start_ms, "end_ms", &B::end_ms, "score", &B::score,
                                              "reasons", &B::reasons);
            auto it = std::find_if(beats.begin(), beats.end(), [&](const DayBeat& b) { return b.start_ms == s.start_ms; });
            item["text"] = it != beats.end() ? describe_clicked_labels(*it, a.zh) : std::string();
            std::optional<std::string> label = it != beats.end() ? pick_beat_label(*it, labels) : std::nullopt;
            item["label"] = label ? Json(*label) : Json(nullptr);
            out.push_back(std::move(item));
        }
        return out;
    });
}

Result<Json> label_stats_command(const app::CommandContext&, const Json&) {
    return guarded_day_job([]() -> Result<Json> {
        auto stats = label_statistics();
        if (!stats) return std::unexpected(stats.error());
        Json out = Json::array();
        for (const auto& s : *stats) out.push_back(label_stat_json(s));
        return out;
    });
}

Result<Json> steps_command(const app::CommandContext& ctx, const Json& args) {
    auto a = read_day_range_args(ctx, args, {"lang", "lang"}, "StepsArgs", true);
    if (!a) return std::unexpected(a.error());
    const bool zh = lang_is_chinese(a->text);
    return guarded_day_job([&]() -> Result<Json> {
        auto root = daily_root_dir();
        if (!root) return fail_text(std::string(kNoRoot));
        auto events = load_day_events(*root, a->date);
        if (!events) return std::unexpected(events.error());
        std::vector<DayEvent> range;
        for (const auto& e : *events)
            if (a->start_ms <= e.t && e.t <= a->end_ms) range.push_back(e);
        if (range.empty()) return fail_text("there is no input log in this span");
        Json out = Json::array();
        for (const auto& s : build_action_steps(range)) out.push_back(phrase_step(s, zh));
        return out;
    });
}

}  // namespace

Result<void> register_day_summary_commands() {
    using app::CommandKind;
    if (auto r = app::register_command({cmd::daily_beats, CommandKind::Blocking, beats_command, /*gives_back_memory=*/true}); !r) return r;
    if (auto r = app::register_command({cmd::daily_story, CommandKind::Blocking, story_command, /*gives_back_memory=*/true}); !r) return r;
    if (auto r = app::register_command({cmd::daily_label_stats, CommandKind::Blocking, label_stats_command}); !r) return r;
    return app::register_command({cmd::daily_steps, CommandKind::Blocking, steps_command, /*gives_back_memory=*/true});
}

}  // namespace velkaro::daily
