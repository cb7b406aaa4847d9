// A recording's beats: scene cuts, input-log actions, agent marks and voice cut into idle,
// prep and active segments, measured and cached.
#include "director/beats/beats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "camera/interaction_times.h"
#include "director/beats/beats_log.h"
#include "input/input_log_reader.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "util/atomic_json.h"
#include "util/file_stem.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;

constexpr double kInf = std::numeric_limits<double>::infinity();

double r2(double x) { return std::round(x * 100.0) / 100.0; }
double r3(double x) { return std::round(x * 1000.0) / 1000.0; }
Json num(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

bool blank(const std::optional<std::string>& s) { return !s || trim_unicode_white(*s).empty(); }

bool is_agent_recording(const std::vector<MouseEvent>& events) {
    return std::any_of(events.begin(), events.end(), [](const MouseEvent& e) { return e.type == "mark" && !blank(e.label); });
}

constexpr std::string_view kActionRoleWords[] = {"button", "menu", "tab", "link", "checkbox", "radio",
                                                 "按钮", "菜单", "选项卡", "链接", "复选", "单选"};

struct FocusWindow {
    double start = 0, end = 0;
    bool swap = false;
};

std::vector<FocusWindow> focus_windows(const std::vector<FocusItem>& steps) {
    struct Ms {
        std::uint64_t s, e;
        bool swap;
    };
    std::vector<Ms> w;
    auto sub = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
    for (const auto& st : steps) {
        if (!st.mark_t || !st.rect) continue;
        const std::uint64_t m = *st.mark_t;
        if (m == st.start_ms && m < st.end_ms) w.push_back({m, m + 4000, false});
        else w.push_back({std::max(sub(m, 4000), st.start_ms), m, false});
    }
    for (const auto& st : steps) {
        if (st.mark_t || st.kind != "swap" || !st.landed_ms) continue;
        const std::uint64_t l = *st.landed_ms;
        if (l < st.start_ms || l >= st.end_ms) continue;
        w.push_back({sub(l, 2000), std::min(std::max(st.end_ms, l + 1000), l + 4000), true});
    }
    std::stable_sort(w.begin(), w.end(), [](const Ms& a, const Ms& b) {
        if (a.s != b.s) return a.s < b.s;
        if (a.e != b.e) return a.e < b.e;
        return !a.swap && b.swap;
    });
    std::vector<FocusWindow> out;
    for (const auto& x : w) out.push_back({x.s / 1000.0, x.e / 1000.0, x.swap});
    return out;
}

struct Features {
    double voiced = 0, actions = 0, keys = 0, click_rate = 0, key_rate = 0, change_mean = 0, dur = 0, action_ratio = 0;
    double w_dur = 0, w_ratio = 0;
    bool idle_quiet = false, transition_quiet = false, multi_window = false;
};

}  // namespace

bool is_action_event(const MouseEvent& e) {
    return e.type == "click" || e.type == "rclick" || e.type == "keydown" || e.type == "mousedown" || e.type == "ctrl_scroll";
}

std::vector<ActivityPoint> collect_action_points(const std::vector<MouseEvent>& events, const std::vector<FocusItem>& steps) {
    std::vector<ActivityPoint> pts;
    for (const auto& e : events)
        if (is_action_event(e)) pts.push_back({std::nullopt, e.t / 1000.0, false});
    for (const auto& st : steps) {
        const double s = st.start_ms / 1000.0, e = st.end_ms / 1000.0;
        bool second = true;
        if (st.mark_t) {
            if (st.end_ms == *st.mark_t) {
                pts.push_back({s, e, false});
                second = false;
            } else {
                const double m = *st.mark_t / 1000.0;
                pts.push_back({m, m, true});
            }
        }
        if (!second) continue;
        for (double k = 0; s + k < e; k += 1) pts.push_back({std::nullopt, s + k, false});
        pts.push_back({std::nullopt, e, false});
    }
    sort_by_start_key(pts, [](const ActivityPoint& p) { return p.t; });
    return pts;
}

std::vector<double> pick_scene_cuts(const std::vector<SceneSample>& samples, double duration) {
    std::vector<double> c = {0.5};
    for (const auto& s : samples)
        if (s.t > 0.6 && s.t < duration - 0.3 && s.score > 0.35) c.push_back(s.t);
    std::stable_sort(c.begin(), c.end());
    return space_scene_cuts(c);
}

std::vector<double> space_scene_cuts(const std::vector<double>& sorted_cuts) {
    std::vector<double> kept;
    for (double t : sorted_cuts)
        if (kept.empty() || t >= kept.back() + 1.2) kept.push_back(t);
    if (kept.size() > 14) {
        std::vector<double> thin;
        const std::size_t n = kept.size();
        for (std::size_t k = 0; k < 14; ++k) thin.push_back(kept[k * n / 14]);
        kept = std::move(thin);
    }
    return kept;
}

BusySpans collect_busy_spans(const BeatInputs& in) {
    BusySpans out;
    const double dur = in.duration;
    const auto cuts = pick_scene_cuts(in.scenes, dur);
    if (!in.events.empty()) {
        const auto pts = collect_action_points(in.events, in.steps);
        std::vector<TimePair> bursts;
        double prev = -kInf, last_look = -kInf, b = 0;
        bool first = true;
        for (const auto& p : pts) {
            if (first || p.t - prev > 1.6) {
                if (!first) bursts.emplace_back(std::max(b - 0.4, 0.0), std::min(prev + 0.9, dur));
                if (!p.anchor) {
                    b = p.t;
                } else {
                    const double lo = first ? 0.4 : prev + 1.3;
                    const double c = std::min(p.t, std::max(*p.anchor, lo));
                    out.anchors.push_back(std::max(c - 0.4, 0.0));
                    b = c;
                }
            } else if (p.anchor && *p.anchor >= b + 4 && (!p.look || p.t - last_look >= 8)) {
                bursts.emplace_back(std::max(b - 0.4, 0.0), std::max({b - 0.4, *p.anchor - 0.4, 0.0}));
                out.anchors.push_back(std::max(*p.anchor - 0.4, 0.0));
                b = *p.anchor;
            }
            prev = p.t;
            if (p.look) last_look = p.t;
            first = false;
        }
        // No action point at all: no burst to close.
        if (!first) bursts.emplace_back(std::max(b - 0.4, 0.0), std::min(prev + 0.9, dur));
        for (auto [a, z] : bursts) {
            std::vector<double> bounds = {a};
            for (double c : cuts)
                if (a + 1 < c && c < z - 1) bounds.push_back(c);
            bounds.push_back(z);
            for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
                if (bounds[i + 1] - bounds[i] >= 0.8) out.spans.emplace_back(bounds[i], bounds[i + 1]);
        }
    } else {
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) out.spans.emplace_back(cuts[i], cuts[i + 1]);
        if (!cuts.empty() && dur - cuts.back() > 0.6) out.spans.emplace_back(cuts.back(), dur);
    }
    out.spans.insert(out.spans.end(), in.voice.begin(), in.voice.end());
    return out;
}

std::vector<TimePair> merge_busy_spans(std::vector<TimePair> spans, const std::vector<double>& anchors) {
    sort_by_start(spans);
    std::vector<TimePair> merged;
    for (auto [s, e] : spans) {
        const bool anchored = std::any_of(anchors.begin(), anchors.end(), [&](double a) { return std::abs(a - s) < 0.05; });
        if (!merged.empty() && s - merged.back().second < 3 && !anchored) merged.back().second = std::max(merged.back().second, e);
        else merged.emplace_back(s, e);
    }
    if (spans.size() >= 2) ai_director_log()->info("[Beats] small beats merged → {} beats", merged.size());
    return merged;
}

std::vector<BeatSegment> segments_from_spans(const std::vector<TimePair>& merged, double duration) {
    std::vector<BeatSegment> segs;
    double covered = 0;
    std::size_t pauses = 0;
    for (auto [s, e] : merged) {
        const double gap = s - covered;
        if (gap > 0.8) {
            const double p = std::min(gap, 1.2);
            double q = covered;
            if (gap - p > 0.8) {
                segs.push_back({covered, s - p, true, false});
                q = s - p;
            }
            segs.push_back({q, s, false, true});
            ++pauses;
        }
        segs.push_back({s, e, false, false});
        covered = std::max(covered, e);
    }
    if (duration - covered > 0.8) segs.push_back({covered, duration, true, false});
    if (segs.empty()) segs.push_back({0, duration, true, false});
    if (pauses > 0)
        ai_director_log()->info("[BeatExtract] {} pauses before an action keep {:.1f}s of thinking time (KLM's M, not squeezed out as idle)", pauses, 1.2);
    return segs;
}

std::vector<BeatSegment> beat_segments(const BeatInputs& in) {
    auto busy = collect_busy_spans(in);
    return segments_from_spans(merge_busy_spans(std::move(busy.spans), busy.anchors), in.duration);
}

double percentile90(std::vector<double> values) {
    std::erase_if(values, [](double v) { return !std::isfinite(v) || !(v > 0); });
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto idx = std::size_t(std::round(double(values.size() - 1) * 0.9));
    return values[std::min(idx, values.size() - 1)];
}

namespace {

// The diagonal of the box the pointer moved in (1 at the least).
double recording_diagonal(const std::vector<MouseEvent>& events) {
    double diag = 1;
    if (events.size() >= 2) {
        std::int64_t x0 = events[0].x, x1 = x0, y0 = events[0].y, y1 = y0;
        for (const auto& e : events) {
            x0 = std::min<std::int64_t>(x0, e.x), x1 = std::max<std::int64_t>(x1, e.x);
            y0 = std::min<std::int64_t>(y0, e.y), y1 = std::max<std::int64_t>(y1, e.y);
        }
        diag = std::max(1.0, std::hypot(double(x1 - x0), double(y1 - y0)));
    }
    return diag;
}

// An agent's core spans in a beat with no input of the user's: its focus windows of 0.8 s
// or more inside the beat, only the swaps when there are any.
std::optional<std::vector<TimePair>> agent_cores(const std::vector<FocusItem>& steps,
                                                 const std::vector<FocusWindow>& windows,
                                                 const std::vector<std::uint64_t>& interactions, double s, double e) {
    const bool busy = std::any_of(interactions.begin(), interactions.end(), [&](std::uint64_t t) {
        const double x = t / 1000.0;
        return s <= x && x < e;
    });
    const bool overlaps = std::any_of(steps.begin(), steps.end(), [&](const FocusItem& st) {
        return st.start_ms / 1000.0 < e && st.end_ms / 1000.0 > s;
    });
    if (busy || !overlaps) return std::nullopt;
    std::vector<std::pair<TimePair, bool>> kept;
    for (const auto& w : windows) {
        const double a = std::max(w.start, s), z = std::min(w.end, e);
        if (z - a >= 0.8) kept.push_back({{a, z}, w.swap});
    }
    const bool any_swap = std::any_of(kept.begin(), kept.end(), [](const auto& k) { return k.second; });
    std::vector<TimePair> cores;
    for (const auto& [pair, swap] : kept)
        if (!any_swap || swap) cores.push_back(pair);
    return cores;
}

// Each beat's score from its features, against the recording's own 90th percentiles.
void score_beats(const std::vector<Features>& feats, Json& beats) {
    std::vector<double> ra, rk, rar, rkr, rc;
    for (const auto& f : feats)
        if (!f.idle_quiet) ra.push_back(f.actions), rk.push_back(f.keys), rar.push_back(f.click_rate), rkr.push_back(f.key_rate),
            rc.push_back(f.change_mean);
    double ref_a = 0, ref_k = 0, ref_ar = 0, ref_kr = 0, ref_c = 0;
    if (ra.size() > 3) {
        ref_a = percentile90(ra), ref_k = percentile90(rk), ref_ar = percentile90(rar), ref_kr = percentile90(rkr),
        ref_c = percentile90(rc);
        ai_director_log()->info("[Beats] self-calibrated p90: click={:.2f}/s key={:.2f}/s change={:.3f}", ref_ar, ref_kr, ref_c);
    }
    auto dflt = [](double v, double d) { return v > 1e-9 ? v : d; };
    ref_a = dflt(ref_a, 4), ref_k = dflt(ref_k, 8), ref_ar = dflt(ref_ar, 1.5), ref_kr = dflt(ref_kr, 4), ref_c = dflt(ref_c, 0.1);
    auto min1 = [](double x) { return std::min(x, 1.0); };
    for (std::size_t i = 0; i < feats.size(); ++i) {
        const auto& f = feats[i];
        double score = 0;
        if (!f.idle_quiet) {
            score = 0.3 * min1(f.actions / ref_a) + 0.15 * min1(f.click_rate / ref_ar) + 0.12 * min1(f.keys / ref_k) +
                    0.08 * min1(f.key_rate / ref_kr) + 0.25 * min1(f.change_mean / ref_c) + 0.35 * f.voiced +
                    f.w_dur * min1(f.dur / 12) + f.w_ratio * f.action_ratio + (f.multi_window ? 0.05 : 0.0);
            if (f.transition_quiet) score *= 0.5;
        }
        beats[i]["score"] = num(r3(score));
    }
}

}  // namespace

Json beats_result(const BeatInputs& in, const std::vector<BeatSegment>& segments, std::uint64_t src_mtime) {
    const auto& events = in.events;
    const double diag = recording_diagonal(events);
    const bool has_steps = !in.steps.empty();
    const auto windows = has_steps ? focus_windows(in.steps) : std::vector<FocusWindow>{};
    const auto interactions = collect_interaction_times(events);

    std::vector<Features> feats;
    Json beats = Json::array();
    for (const auto& seg : segments) {
        const double s = seg.start, e = seg.end, dur = std::max(e - s, 0.001);
        std::size_t actions = 0, typed = 0, clicks = 0, action_clicks = 0, keys = 0, positioned = 0;
        std::vector<std::string> labels, wins;
        double path = 0;
        std::int64_t bx0 = 0, bx1 = 0, by0 = 0, by1 = 0, px = 0, py = 0;
        auto add_label = [&](std::string label, bool front) {
            if (labels.size() > 11 || std::find(labels.begin(), labels.end(), label) != labels.end()) return;
            if (front) labels.insert(labels.begin(), std::move(label));
            else labels.push_back(std::move(label));
        };
        for (const auto& ev : events) {
            const double t = ev.t / 1000.0;
            if (!(s <= t && t < e)) continue;
            if (ev.type == "mark") {
                if (!blank(ev.label)) {
                    ++actions;
                    add_label(fmt::format("★ {}", trim_unicode_white(*ev.label)), true);
                }
                continue;
            }
            if (ev.type == "typed") {
                ++typed, ++actions;
                if (!blank(ev.text)) add_label(fmt::format("✎ {}", first_chars(trim_unicode_white(*ev.text), 40)), true);
                continue;
            }
            if (ev.type == "click" || ev.type == "rclick") ++clicks;
            if (ev.type == "click" || ev.type == "rclick" || ev.type == "mousedown") {
                if (ev.uir) {
                    const auto role = unicode_lower(*ev.uir);
                    if (std::any_of(std::begin(kActionRoleWords), std::end(kActionRoleWords),
                                    [&](std::string_view w) { return role.find(w) != std::string::npos; }))
                        ++action_clicks;
                }
                if (ev.win && !ev.win->empty() && (wins.empty() || wins.back() != *ev.win)) wins.push_back(*ev.win);
                ++actions;
                if (ev.uin) {
                    const auto name = trim_unicode_white(*ev.uin);
                    if (!name.empty() && name.size() <= 40) add_label(std::string(name), false);
                }
            } else if (ev.type == "keydown") {
                ++keys;
            }
            if (positioned == 0) {
                bx0 = bx1 = ev.x, by0 = by1 = ev.y;
            } else {
                bx0 = std::min<std::int64_t>(bx0, ev.x), bx1 = std::max<std::int64_t>(bx1, ev.x);
                by0 = std::min<std::int64_t>(by0, ev.y), by1 = std::max<std::int64_t>(by1, ev.y);
                path += std::hypot(double(ev.x - px), double(ev.y - py));
            }
            px = ev.x, py = ev.y;
            ++positioned;
        }
        std::size_t landings = 0;
        for (const auto& st : in.steps)
            if (!st.mark_t && st.kind == "swap" && st.landed_ms && *st.landed_ms >= st.start_ms && *st.landed_ms < st.end_ms) {
                const double l = *st.landed_ms / 1000.0;
                if (s <= l && l < e) ++landings;
            }
        actions += 2 * landings;
        const double bbox = positioned >= 2 ? std::hypot(double(bx1 - bx0), double(by1 - by0)) : 0.0;
        const double concentration = path > 1 ? path / std::max(bbox, 40.0) : 0.0;
        const double travel = path / double(std::max<std::size_t>(actions, 1)) / diag;
        const double spread = bbox / diag;
        const bool transition = concentration < 2 && travel > 0.25 && spread > 0.35;
        double voiced = 0;
        for (auto [a, z] : in.voice) voiced += std::max(0.0, std::min(z, e) - std::max(a, s));
        const double voiced_ratio = std::clamp(voiced / dur, 0.0, 1.0);
        const bool quiet = voiced_ratio < 0.35;
        double change_sum = 0, change_max = 0;
        std::size_t changes = 0;
        for (const auto& sc : in.scenes)
            if (s <= sc.t && sc.t < e) {
                change_sum += sc.score;
                change_max = changes == 0 ? sc.score : std::max(change_max, sc.score);
                ++changes;
            }
        const double change_mean = changes ? change_sum / double(changes) : 0.0;
        if (!changes) change_max = 0;
        const double action_ratio = clicks ? double(action_clicks) / double(clicks) : 0.0;
        const bool weighted = action_clicks > 0 || !wins.empty();

        std::optional<std::vector<TimePair>> cores;
        if (has_steps && !seg.idle && !seg.prep && typed == 0) cores = agent_cores(in.steps, windows, interactions, s, e);

        Features f;
        f.voiced = voiced_ratio;
        f.actions = double(actions);
        f.keys = double(keys);
        f.click_rate = double(actions) / dur;
        f.key_rate = double(keys) / dur;
        f.change_mean = change_mean;
        f.dur = dur;
        f.action_ratio = action_ratio;
        f.w_dur = weighted ? 0.04 : 0.1;
        f.w_ratio = weighted ? 0.16 : 0.0;
        f.idle_quiet = seg.idle && quiet;
        f.transition_quiet = transition && quiet;
        f.multi_window = wins.size() > 1;
        feats.push_back(f);

        Json b = Json::object();
        b["start"] = num(r2(s));
        b["end"] = num(r2(e));
        b["dur"] = num(r2(dur));
        b["idle"] = seg.idle;
        b["prep"] = seg.prep;
        b["clicks"] = std::uint64_t(actions);
        b["keys"] = std::uint64_t(keys);
        b["cursorPath"] = num(std::round(path));
        b["bboxDiag"] = num(std::round(bbox));
        b["concentration"] = num(r2(concentration));
        b["spread"] = num(r2(spread));
        b["transition"] = transition;
        b["travelPerClick"] = num(r2(travel));
        b["voicedRatio"] = num(r2(voiced_ratio));
        b["actionClicks"] = std::uint64_t(action_clicks);
        b["uiaClicks"] = std::uint64_t(clicks);
        b["actionRatio"] = num(r2(action_ratio));
        b["winSwitch"] = f.multi_window;
        b["windows"] = wins;
        b["uiNames"] = labels;
        b["changeMean"] = num(r3(change_mean));
        b["changeMax"] = num(r3(change_max));
        b["score"] = 0.0;
        if (cores) {
            b["agent"] = true;
            Json cj = Json::array();
            for (auto [a, z] : *cores) cj.push_back(Json::array({num(r2(a)), num(r2(z))}));
            b["agentCores"] = std::move(cj);
        }
        beats.push_back(std::move(b));
    }

    // Calibration on the recording itself.
    score_beats(feats, beats);

    Json result = Json::object();
    result["schemaVersion"] = "0.1";
    result["source"] = events.empty() ? "scene" : "telemetry";
    result["video"] = Json{{"duration", num(in.duration)}};
    result["srcMtime"] = src_mtime;
    result["algo"] = kBeatsAlgo;
    result["beats"] = std::move(beats);
    return result;
}

std::string beats_side_file_path(const std::string& video_path) {
    const fs::path v(video_path);
    std::string stem = v.has_filename() ? video_file_stem(v) : std::string();
    if (stem.empty() || !is_valid_utf8(stem)) stem = "clip";
    return (v.parent_path() / (stem + "_beats.json")).string();
}

std::string beats_side_file_text(const Json& result) {
    auto text = dump_json(result, 2);
    return text ? *text : std::string();
}

namespace {

// The microphone side track beside the video: the same stem rule as the other side files.
std::string mic_track_path(const std::string& video_path) {
    const fs::path side(beats_side_file_path(video_path));
    std::string name = side.filename().string();
    name.replace(name.size() - std::string_view("_beats.json").size(), std::string::npos, "_mic.m4a");
    return (side.parent_path() / name).string();
}

}  // namespace

Result<Json> extract_beats(const std::string& video_path) {
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    BeatInputs in;
    in.duration = media_io::duration_seconds(media_io::media_facts(*ffmpeg, video_path)).value_or(0.0);
    if (!(in.duration >= 1.0)) return fail_text("video too short (or probe failed)");
    const auto t0 = std::chrono::steady_clock::now();
    const double max_gop = media_io::largest_key_frame_gap(*ffmpeg, video_path);
    std::string label;
    if (max_gop <= 1.0) {
        in.scenes = scan_scene_scores(*ffmpeg, video_path, true, true);
        label = "nvdec, key frames only";
        if (in.scenes.empty()) {
            in.scenes = scan_scene_scores(*ffmpeg, video_path, false, true);
            label = "software decoding, key frames only";
        }
    } else {
        in.scenes = scan_scene_scores(*ffmpeg, video_path, false, false);
        label = "software decoding, every frame (key frames over 1s apart)";
    }
    ai_director_log()->info("[Beats] scene scores: {} samples, {} (max_gop {:.1f}s), {:.1f}s", in.scenes.size(), label, max_gop,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    in.events = input::load_input_log_for_video(video_path);
    in.steps = collect_mark_spans(in.events, video_path);
    const auto mic = mic_track_path(video_path);
    std::error_code ec;
    if (fs::is_regular_file(mic, ec)) {
        if (auto silences = detect_silences(*ffmpeg, mic, "-35dB", "0.6", in.duration)) {
            in.voice = voice_between_silences(*silences, in.duration);
            double total = 0;
            for (auto [a, z] : in.voice) total += z - a;
            ai_director_log()->info("[Beats] {} voice spans (microphone track), {:.1f}s in all", in.voice.size(), total);
        }
    }
    const auto segments = beat_segments(in);
    Json result = beats_result(in, segments, read_file_mtime(video_path));

    const std::string side = beats_side_file_path(video_path);
    if (is_agent_recording(in.events) && !load_focus_cache(video_path)) {
        ai_director_log()->info("[BeatExtract] the agent recording has no picture-change track: no side file this time (made again next time)");
    } else if (auto text = dump_json(result, 2); text) {
        // Temp file and rename: a crash mid-write never leaves a half file, and a symlink
        // standing at the name is replaced, not followed.
        if (auto w = write_text_atomic(side, *text); !w)
            ai_director_log()->warn("[BeatExtract] sidecar write failed: {}", w.error().message);
    }
    ai_director_log()->info("[BeatExtract] {} beats ({} source), sidecar: {}", result["beats"].size(),
                            result["source"].get<std::string>(), side);
    return result;
}

namespace {

struct BeatsMemory {
    std::mutex lock;
    std::optional<std::string> path;
    std::uint64_t mtime = 0;
    Json value;
};
BeatsMemory& beats_memory() {
    static BeatsMemory m;
    return m;
}

bool side_file_valid(const Json& j, std::uint64_t mtime) {
    if (!j.is_object()) return false;
    auto src = j.find("srcMtime");
    auto algo = j.find("algo");
    auto beats = j.find("beats");
    return src != j.end() && src->is_number_unsigned() && src->get<std::uint64_t>() == mtime && algo != j.end() &&
           algo->is_number_unsigned() && algo->get<std::uint64_t>() == kBeatsAlgo && beats != j.end() && beats->is_array();
}

}  // namespace

void clear_beats_memory() {
    auto& mem = beats_memory();
    std::lock_guard g(mem.lock);
    mem.path.reset();
    mem.value = Json();
}

Result<Json> load_or_extract_beats(const std::string& video_path) {
    const std::uint64_t m = read_file_mtime(video_path);
    auto& mem = beats_memory();
    // A time of 0 (unreadable) proves nothing about the file: neither cache is trusted.
    if (m != 0) {
        {
            std::lock_guard g(mem.lock);
            if (mem.path && *mem.path == video_path && mem.mtime == m) {
                ai_director_log()->info("[Beats] cached: no decoding needed");
                return mem.value;
            }
        }
        const auto side = beats_side_file_path(video_path);
        // not an input log: the beats side file
        if (auto doc = read_json_file(side, kSideFileJsonLimits); doc && side_file_valid(*doc, m)) {
            ai_director_log()->info("[Beats] side file cache ({}): no decoding needed", side);
            std::lock_guard g(mem.lock);
            mem.path = video_path, mem.mtime = m, mem.value = *doc;
            return std::move(*doc);
        }
    }
    auto r = extract_beats(video_path);
    if (!r) return r;
    std::lock_guard g(mem.lock);
    mem.path = video_path, mem.mtime = m, mem.value = *r;
    return r;
}

}  // namespace velkaro::director
