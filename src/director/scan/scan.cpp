// The director scan: a recording turned into the scan timeline of clicks, typing,
// on-screen text, cutscenes, motion and keyframes.
#include "director/scan/scan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "analysis/active_spans.h"
#include "camera/agent_focus.h"
#include "director/scan/frame_tools.h"
#include "director/scan/full_frames.h"
#include "director/scan/scan_log.h"
#include "director/scan/strip_series.h"
#include "director/rules/text_forms.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "input/mouse_event.h"
#include "input/own_windows.h"
#include "input/typed_text.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "util/base64.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

Json time_json(double t) {
    if (!std::isfinite(t)) return nullptr;
    return round_tenth(t);
}

unsigned worker_count() {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) n = 4;
    return std::min(n, 6u);
}

// One frame grab the scan wants, in frame-list order.
struct GrabSpec {
    std::string kind;
    double frame_t;  // the frame's time in the timeline
    double grab_t;   // where the picture is taken
    std::string filter;
    std::string file;
    std::optional<std::size_t> progress;  // "frames" progress sent when this grab starts
};

// Grabs in parallel; the frames that succeeded come back in the order of the specs.
std::vector<ScanFrame> grab_all(const std::string& ffmpeg, const std::string& video,
                                const std::filesystem::path& folder, const std::vector<GrabSpec>& specs,
                                std::size_t progress_total, const ProgressFn& progress) {
    std::vector<char> ok(specs.size(), 0);
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> pool;
        const unsigned threads = std::min<unsigned>(worker_count(), unsigned(std::max<std::size_t>(specs.size(), 1)));
        for (unsigned w = 0; w < threads; ++w)
            pool.emplace_back([&] {
                while (true) {
                    const std::size_t i = next.fetch_add(1);
                    if (i >= specs.size()) return;
                    const auto& s = specs[i];
                    if (progress && s.progress) progress("frames", *s.progress, progress_total);
                    ok[i] = bool(extract_frame_to_file(ffmpeg, video, s.grab_t, s.filter, folder / s.file));
                }
            });
    }
    std::vector<ScanFrame> frames;
    for (std::size_t i = 0; i < specs.size(); ++i)
        if (ok[i]) frames.push_back({specs[i].kind, specs[i].frame_t, (folder / specs[i].file).string()});
    return frames;
}

std::string message_text_skill(const std::string& name, std::uint32_t level) {
    return fmt::format("【系统】{}技能提高到了 {}", name, level);
}

}  // namespace

std::optional<std::string> pick_most_frequent(std::vector<std::pair<std::string, std::uint64_t>> counts) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (!best || counts[i].second > counts[*best].second) best = i;
    if (!best) return std::nullopt;
    return std::move(counts[*best].first);
}

ClickCrop click_crop(std::int64_t x, std::int64_t y, std::uint32_t vw, std::uint32_t vh) {
    ClickCrop c;
    c.w = std::min<std::uint32_t>(vw, 1000);
    c.h = std::min<std::uint32_t>(vh, 560);
    c.left = std::clamp<std::int64_t>(x - 500, 0, std::int64_t(vw) - std::int64_t(c.w));
    c.top = std::clamp<std::int64_t>(y - 280, 0, std::int64_t(vh) - std::int64_t(c.h));
    return c;
}

std::vector<std::pair<double, double>> cutscenes_from(std::vector<std::pair<double, std::uint64_t>> samples) {
    std::stable_sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<double, double>> out;
    std::size_t i = 0;
    while (i < samples.size()) {
        if (samples[i].second != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < samples.size() && samples[j].second == 0) ++j;
        const double from = samples[i].first;
        const double to = j < samples.size() ? samples[j].first : samples.back().first;
        if (j - i >= 3 && to - from >= 6) out.emplace_back(from, to);
        i = j;
    }
    return out;
}

std::vector<std::vector<std::string>> system_message_texts(const std::vector<SceneRecord>& records) {
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return records[a].t < records[b].t; });

    std::vector<std::pair<std::string, std::uint64_t>> skill_counts;
    for (std::size_t i : order)
        for (const auto& m : records[i].messages)
            if (auto* s = std::get_if<SkillUp>(&m); s && !s->name.empty()) {
                auto it = std::find_if(skill_counts.begin(), skill_counts.end(), [&](auto& p) { return p.first == s->name; });
                if (it == skill_counts.end()) skill_counts.emplace_back(s->name, 1);
                else ++it->second;
            }
    const std::string default_skill = pick_most_frequent(std::move(skill_counts)).value_or("");

    std::vector<std::vector<std::string>> out(records.size());
    std::set<std::string> achievements;
    std::map<std::string, std::uint32_t> top_level;
    std::vector<std::pair<double, std::map<std::string, std::uint64_t>>> window;
    for (std::size_t i : order) {
        const auto& rec = records[i];
        auto& texts = out[i];
        std::map<std::string, std::uint64_t> tally;  // byte order of names
        for (const auto& m : rec.messages) {
            if (auto* item = std::get_if<ItemReceived>(&m)) {
                ++tally[item->name];
            } else if (auto* a = std::get_if<AchievementEarned>(&m)) {
                if (achievements.insert(a->name).second) texts.push_back(fmt::format("【系统】获得成就:[{}]", a->name));
            } else if (auto* s = std::get_if<SkillUp>(&m)) {
                const std::string name = s->name.empty() ? default_skill : s->name;
                auto& top = top_level[name];
                if (s->level > top) {
                    top = s->level;
                    texts.push_back(message_text_skill(name, s->level));
                }
            }
        }
        std::erase_if(window, [&](const auto& p) { return p.first < rec.t - 45; });
        for (const auto& [name, count] : tally) {
            std::uint64_t previous = 0;
            for (const auto& [wt, wtally] : window)
                if (auto it = wtally.find(name); it != wtally.end()) previous = std::max(previous, it->second);
            for (std::uint64_t k = previous; k < count; ++k) texts.push_back(fmt::format("【系统】获得物品:[{}]", name));
        }
        window.emplace_back(rec.t, std::move(tally));
    }
    return out;
}

std::vector<double> chat_send_times(const std::vector<std::pair<double, std::int64_t>>& presses) {
    std::vector<double> sends;
    double prev_enter = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < presses.size(); ++i) {
        if (presses[i].second != 28) continue;
        const double t = presses[i].first;
        const double s = std::max(prev_enter, t - 30);
        bool esc = false;
        std::size_t others = 0;
        for (std::size_t j = 0; j < i; ++j) {
            const auto& [pt, key] = presses[j];
            if (!(pt > s && pt < t)) continue;
            if (key == 1) esc = true;
            else if (key != 28) ++others;
        }
        if (!esc && others >= 2) sends.push_back(t);
        prev_enter = t;
    }
    return sends;
}

Result<Json> ai_director_run(const ScanRequest& request, const ProgressFn& progress) {
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    return ai_director_run_with(*ffmpeg, request, progress);
}

namespace {

// The chat lines the user sent, read back from the screen around each Enter press.
void add_chat_sends(const std::string& ffmpeg, const std::string& video, const std::filesystem::path& folder,
                    const Json& log, const TimeRanges& ranges, std::vector<TypedEntry>& typed) {
    std::vector<std::pair<double, std::int64_t>> presses;
    if (log.is_array())
        for (const auto& e : log) {
            if (!e.is_object()) continue;
            auto type = e.find("type");
            auto t = e.find("t");
            auto key = e.find("key");
            if (type == e.end() || !type->is_string() || type->get<std::string>() != "keydown") continue;
            if (t == e.end() || !t->is_number() || key == e.end() || !(key->is_number_integer() || key->is_number_unsigned()))
                continue;
            presses.emplace_back(t->get<double>() / 1000.0, key->get<std::int64_t>());
        }
    std::stable_sort(presses.begin(), presses.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<double> taken;
    for (double t : chat_send_times(presses))
        if (in_ranges(ranges, t) && taken.size() < 40) taken.push_back(t);

    struct ChatSend {
        std::string text, raw;
        double t;
        std::optional<std::string> heard;
    };
    std::vector<ChatSend> sends;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const double t = taken[i];
        if (std::any_of(typed.begin(), typed.end(), [t](const TypedEntry& e) { return std::fabs(e.t - t) < 1.5; }))
            continue;
        std::vector<std::string> lines;
        for (const char* side : {"l", "r"}) {
            const auto file = folder / fmt::format("chat_{}_{}.png", i, side);
            const char* filter = side[0] == 'l' ? "crop=iw/2:ih:0:0" : "crop=iw/2:ih:iw/2:0";
            if (!extract_frame_to_file(ffmpeg, video, std::max(t - 0.12, 0.0), filter, file)) continue;
            if (auto read = ocr_image_text(file)) lines.insert(lines.end(), read->begin(), read->end());
        }
        std::optional<std::string> raw, clean;
        for (auto it = lines.rbegin(); it != lines.rend() && !raw; ++it) {
            auto m = chat_input_re().find(*it);
            if (!m || !m->group(2)) continue;
            std::string r(*m->group(2));
            auto c = utf8_code_points(trim_unicode_white(r));
            static constexpr std::u32string_view kTrailing = U"|'｜《〈<";
            while (!c.empty() && kTrailing.find(c.back()) != std::u32string_view::npos) c.pop_back();
            std::string cl(trim_unicode_white(utf8_from_code_points(c)));
            const auto cps = utf8_code_points(cl);
            const bool cjk = std::any_of(cps.begin(), cps.end(), is_cjk_ideograph);
            const auto ascii_letters =
                std::count_if(cps.begin(), cps.end(), [](char32_t ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); });
            if (cjk || ascii_letters >= 2) {
                raw = std::move(r);
                clean = std::move(cl);
            }
        }
        if (!raw) {
            std::vector<std::string> say;
            for (const auto& l : lines) {
                std::string low = l;
                for (auto& ch : low)
                    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
                if ((l.find("说") != std::string::npos || l.find("說") != std::string::npos ||
                     low.find("say") != std::string::npos) &&
                    say.size() < 4)
                    say.push_back(fmt::format("「{}」", l));
            }
            scan_log()->info("[AI-Director] chat sent at {:.2f}s: no input line recognised; lines with \"say\": {}", t, join_texts(say, ", "));
            continue;
        }
        std::optional<std::string> heard;
        for (auto it = lines.rbegin(); it != lines.rend() && !heard; ++it) {
            auto m = speaker_line_re().find(*it);
            if (!m || !m->group(3)) continue;
            std::string h(trim_unicode_white(*m->group(3)));
            auto overlaps = [&](const std::string& other) {
                return other.find(h) != std::string::npos || h.find(other) != std::string::npos;
            };
            bool echo = std::any_of(typed.begin(), typed.end(), [&](const TypedEntry& e) { return overlaps(e.text); }) ||
                        std::any_of(sends.begin(), sends.end(), [&](const ChatSend& s) { return overlaps(s.text); });
            if (!echo) heard = std::move(h);
        }
        sends.push_back({std::move(*clean), std::move(*raw), t, std::move(heard)});
    }
    for (std::size_t i = sends.size(); i-- > 1;) {
        auto& s = sends[i - 1];
        const auto& next = sends[i];
        if (!s.heard && next.heard && next.t - s.t <= 20) s.heard = next.heard;
    }
    for (const auto& s : sends) {
        std::string target = fmt::format("游戏聊天框「{}」—— 主角自己打字发出去的话", s.raw);
        if (s.heard) target += fmt::format(";此前附近有人说「{}」", *s.heard);
        scan_log()->info("[AI-Director] chat sent at {:.2f}s: {} :: \"{}\"", s.t, target, s.text);
        typed.push_back({s.text, s.t, std::move(target)});
    }
    if (!taken.empty()) scan_log()->info("[AI-Director] {} game chat sends, {} input lines read", taken.size(), sends.size());
}

// The moments an agent swapped the content (one second after it landed), at most 12; the
// still-screen mask of the focus cache when the log has marks.
std::vector<double> agent_mark_times(const std::string& video, const TimeRanges& ranges, double d,
                                     std::optional<std::vector<std::uint8_t>>& still_mask) {
    std::vector<double> mark_times;
    if (const auto log = input::locate_input_log(video)) {
        if (auto events = input::load_input_log(log.path.string())) {
            const auto spans = collect_mark_spans(*events, video);
            for (const auto& s : spans) {
                if (s.mark_t || s.kind != "swap" || !s.landed_ms) continue;
                if (*s.landed_ms < s.start_ms || *s.landed_ms > s.end_ms) continue;
                const double t = double(*s.landed_ms) / 1000.0 + 1.0;
                if (in_ranges(ranges, t) && t < d - 0.1 && mark_times.size() < 12) mark_times.push_back(t);
            }
            if (!spans.empty())
                if (auto cache = load_focus_cache(video)) still_mask = decode_still_mask(cache->still);
        }
    }
    return mark_times;
}

// The strip series of a game recording (per group of kept ranges) added to the frames,
// with the UI probes; gives the spans in which the picture moves.
std::vector<std::pair<double, double>> add_strip_series(const std::string& ffmpeg, const std::string& video,
                                                        const std::filesystem::path& folder, const TimeRanges& ranges,
                                                        std::vector<ScanFrame>& frames) {
    std::vector<std::pair<double, double>> motion_spans;
    std::vector<std::pair<double, std::string>> ui_probes;
    std::vector<std::optional<std::pair<double, double>>> groups;
    if (ranges.empty()) {
        groups.emplace_back(std::nullopt);
    } else {
        std::vector<std::pair<double, double>> merged;
        for (const auto& r : ranges) {
            if (!merged.empty() && r.first < merged.back().second + 20) merged.back().second = std::max(merged.back().second, r.second);
            else merged.push_back(r);
        }
        for (const auto& g : merged) groups.emplace_back(g);
    }
    StripSeries series;
    std::optional<std::string> last_error;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::string prefix = ranges.empty() ? std::string("strip") : fmt::format("strip{}", g);
        auto r = extract_strip_series(ffmpeg, video, folder, prefix, groups[g]);
        if (!r) {
            last_error = r.error().message;
            continue;
        }
        series.frames.insert(series.frames.end(), r->frames.begin(), r->frames.end());
        for (auto& m : r->motion) series.motion.push_back(std::move(m));
    }
    if (series.frames.empty()) {
        scan_log()->warn("[AI-Director] strip series failed, keeping sampled frames: {}",
                         last_error.value_or("strip series empty"));
    } else {
        if (series.motion.size() >= 2) {
            std::vector<double> times, diffs;
            for (std::size_t i = 0; i < series.motion.size(); ++i) {
                times.push_back(series.motion[i].t);
                if (i == 0) continue;
                const auto& a = series.motion[i - 1].pixels;
                const auto& b = series.motion[i].pixels;
                if (a.size() != b.size() || a.empty()) {
                    diffs.push_back(std::numeric_limits<double>::quiet_NaN());
                    continue;
                }
                double sum = 0;
                for (std::size_t p = 0; p < a.size(); ++p) sum += std::abs(int(a[p]) - int(b[p]));
                diffs.push_back(sum / double(a.size()));
            }
            const auto act = analysis::detect_active_spans(times, diffs);
            motion_spans = act.spans;
            std::vector<std::string> parts;
            for (const auto& [s, e] : act.spans) parts.push_back(fmt::format("{:.0f}–{:.0f}s", s, e));
            scan_log()->info("[AI-Director] picture motion: {} spans [{}] (threshold {:.1f}, still {:.1f} / moving {:.1f}, separation {:.1f}, {} differences)",
                             act.spans.size(), join_texts(parts, ", "), act.threshold, act.idle_level, act.busy_level,
                             act.score, act.count);
        }
        std::size_t added = 0;
        for (std::size_t j = 0; j < series.frames.size(); ++j) {
            const auto& f = series.frames[j];
            if (!in_ranges(ranges, f.t)) continue;
            frames.push_back({"tracker", f.t, f.band_image});
            ++added;
            if (j % 2 == 0) ui_probes.emplace_back(f.t, f.ui_probe_image);
        }
        scan_log()->info("[AI-Director] strip series: +{} frames, UI probe {}", added, ui_probes.size());
        for (const auto& [t, path] : ui_probes) frames.push_back({"ui", t, path});
    }
    return motion_spans;
}

// A log with keys and no typed events (text fields that could not be read): the text typed,
// read back from its keys.
void add_typed_from_keys(const std::string& video, const TimeRanges& ranges, std::vector<TypedEntry>& typed) {
    const auto runs = input::typed_runs_from_keys(input::load_input_log_for_video(video));
    for (const auto& r : runs) {
        const double t = double(r.t) / 1000.0;
        if (!in_ranges(ranges, t)) continue;
        std::optional<std::string> target;
        if (r.win && r.app && ascii_lower(*r.win).find(ascii_lower(*r.app)) == std::string::npos)
            target = fmt::format("{} ({})", *r.win, *r.app);
        else if (r.win || r.app)
            target = r.win ? r.win : r.app;
        typed.push_back({r.text, t, std::move(target)});
    }
    if (!runs.empty()) scan_log()->info("[AI-Director] typing read back from the keys: {} runs", typed.size());
}

// The typed entries as timeline events, the events then in time order.
void add_typed_events(Json& events, std::vector<TypedEntry>& typed, bool sort_typed) {
    if (sort_typed)
        std::stable_sort(typed.begin(), typed.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    for (const auto& ty : typed) {
        Json o = Json::object();
        o["t"] = time_json(ty.t);
        o["type"] = "typed";
        o["text"] = ty.text;
        if (ty.target) o["target"] = *ty.target;
        events.push_back(std::move(o));
    }
    if (!typed.empty()) {
        std::vector<Json> sorted(events.begin(), events.end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const Json& a, const Json& b) {
            auto num = [](const Json& e) {
                auto it = e.find("t");
                return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
            };
            return num(a) < num(b);
        });
        events = Json::array();
        for (auto& e : sorted) events.push_back(std::move(e));
        std::vector<std::string> first;
        for (std::size_t i = 0; i < typed.size() && i < 4; ++i)
            first.push_back(fmt::format("{:.1f}s「{}」", typed[i].t, first_chars(typed[i].text, 24)));
        scan_log()->info("[AI-Director] {} typed texts on the timeline: {}", typed.size(), join_texts(first, " | "));
    }
}

// A few frames spread over the samples, as JPEG data URLs.
Json pick_keyframes(const std::string& ffmpeg, const std::string& video, const std::filesystem::path& folder,
                    const std::vector<double>& samples, double d) {
    Json keyframes = Json::array();
    const std::size_t n = std::clamp<std::size_t>(std::size_t(std::ceil(d / 90)), 3, 10);
    std::vector<double> picked;
    if (samples.size() > n) {
        for (std::size_t i = 0; i < n; ++i) picked.push_back(samples[i * samples.size() / n]);
    } else {
        picked = samples;
    }
    for (std::size_t i = 0; i < picked.size(); ++i) {
        const auto file = folder / fmt::format("kf_{}.jpg", i);
        if (!extract_frame_to_file(ffmpeg, video, picked[i], "scale=768:-2", file)) continue;
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        std::stringstream ss;
        ss << in.rdbuf();
        Json o = Json::object();
        o["t"] = time_json(picked[i]);
        o["dataUrl"] = "data:image/jpeg;base64," + base64_encode(std::string_view(ss.str()));
        keyframes.push_back(std::move(o));
    }
    return keyframes;
}

}  // namespace

Result<Json> ai_director_run_with(const std::string& ffmpeg, const ScanRequest& req, const ProgressFn& progress) {
    auto emit = [&](std::string_view phase, std::uint64_t done, std::uint64_t total) {
        if (progress) progress(phase, done, total);
    };
    const std::string& video = req.video_path;
    emit("probe", 0, 1);
    const auto facts = media_io::media_facts(ffmpeg, video);
    const double d = media_io::duration_seconds(facts).value_or(0.0);
    if (!(d >= 2)) return fail_text("video too short (or probe failed)");
    const auto [vw, vh] = scan_frame_size(facts);

    const TimeRanges ranges = normalise_ranges(req.keep_ranges.value_or(TimeRanges{}), d);
    double k = d;
    if (!ranges.empty()) {
        k = 0;
        for (const auto& r : ranges) k += r.second - r.first;
        scan_log()->info("[AI-Director] scan limited to {} kept range(s), {:.0f}s of {:.0f}s", ranges.size(), k, d);
    }

    // Agent marks and the still-screen mask.
    std::optional<std::vector<std::uint8_t>> still_mask;
    const std::vector<double> mark_times = agent_mark_times(video, ranges, d, still_mask);

    auto temp = PrivateTempDir::create("director");
    if (!temp) return std::unexpected(temp.error());
    const auto& folder = temp->path();

    const Quotas quotas = scan_quotas(k, req.dense);
    const Json log = read_input_log_json(video);
    ScanInput input = read_scan_input(log, ranges);
    // The program's own windows on the screen while it recorded (its home window, its
    // editor, the HUD): their text is the program's, not the recording's, and a click on
    // the HUD is the program's own Stop.
    const auto own_windows = input::read_own_windows(video);
    if (const auto n = drop_record_hud_clicks(input, own_windows))
        scan_log()->info("[AI-Director] {} click(s) on the recording HUD left out of the inputs", n);
    if (const auto n = drop_clicks_off_picture(input, vw, vh))
        scan_log()->info("[AI-Director] {} click(s) outside the picture left out of the inputs", n);
    if (input.typed.empty() && input.keydowns > 0) add_typed_from_keys(video, ranges, input.typed);
    const auto selected = select_clicks(input.clicks, input.pauses, quotas.clicks);

    std::vector<double> samples;
    if (!selected.empty()) {
        samples = uniform_times(quotas.uniform, d, ranges, k);
    } else {
        auto scene = run_scene_scan(ffmpeg, video, d, ranges);
        if (scene && scene->size() >= 3) samples = std::move(*scene);
        else samples = uniform_times(quotas.uniform, d, ranges, k);
    }
    if (!mark_times.empty()) {
        merge_mark_times(samples, mark_times);
        scan_log()->info("[AI-Director] agent recording: {} content-change moments added to the full frames; still interface text {}", mark_times.size(),
                         still_mask ? "left out of the reading" : "(no picture-change cache, kept)");
    }

    // Frame grabs: full frames (and tracker crops), then clicks and their results.
    std::vector<GrabSpec> specs;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        specs.push_back({"scene", samples[i], samples[i], "scale=2560:-2", fmt::format("ctx_{}.png", i), i});
        if (req.drop_chat)
            specs.push_back({"tracker", samples[i], samples[i], "crop=iw/4:ih*2/3:iw*3/4:0", fmt::format("trk_{}.png", i), {}});
    }
    std::vector<std::pair<double, double>> click_positions(selected.size(), {500.0, 280.0});
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const auto& c = input.clicks[selected[i]];
        const auto crop = click_crop(c.x, c.y, vw, vh);
        click_positions[i] = {double(c.x - crop.left), double(c.y - crop.top)};
        specs.push_back({fmt::format("click:{}", i), c.t, std::min(c.t + 0.12, d - 0.05),
                         fmt::format("crop={}:{}:{}:{}", crop.w, crop.h, crop.left, crop.top), fmt::format("clk_{}.png", i),
                         samples.size() + i});
        const bool last = i + 1 == selected.size();
        if (last || input.clicks[selected[i + 1]].t - c.t >= 1.8) {
            const double t2 = c.t + 1.6;
            if (t2 < d - 0.05)
                specs.push_back({fmt::format("result:{}", i), t2, t2, "scale=1600:-2", fmt::format("res_{}.png", i), {}});
        }
    }
    std::vector<ScanFrame> frames =
        grab_all(ffmpeg, video, folder, specs, samples.size() + selected.size(), progress);

    // Strip series (game recordings).
    std::vector<std::pair<double, double>> motion_spans;
    if (req.drop_chat) {
        motion_spans = add_strip_series(ffmpeg, video, folder, ranges, frames);
    } else {
        scan_log()->info("[AI-Director] strip series skipped (no game log: banners / quest tracker / cutscenes are game-only)");
    }

    // OCR on worker threads.
    std::vector<OcrSlot> slots(frames.size());
    OcrJobs jobs;
    jobs.frames = &frames;
    jobs.click_positions = &click_positions;
    jobs.drop_chat = req.drop_chat;
    jobs.still_mask = still_mask ? &*still_mask : nullptr;
    jobs.width = vw;
    jobs.height = vh;
    if (!own_windows.empty()) {
        jobs.own_windows = &own_windows;
        scan_log()->info("[AI-Director] screen text leaves out the program's own windows ({} span(s))", own_windows.size());
    }
    jobs.slots = &slots;
    jobs.progress = progress;
    run_ocr_workers(jobs, worker_count());

    Json events = Json::array();
    Json scenes = Json::array();
    Json trackers = Json::array();
    std::vector<SceneRecord> scene_records;
    std::vector<std::pair<double, std::uint64_t>> ui_samples;
    std::vector<std::pair<double, std::string>> results;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        auto& r = slots[i].result;
        auto text_entry = [&] {
            Json o = Json::object();
            o["t"] = time_json(f.t);
            o["text"] = r.text;
            return o;
        };
        if (f.kind == "tracker") {
            trackers.push_back(text_entry());
        } else if (f.kind == "ui") {
            ui_samples.emplace_back(round_tenth(f.t), r.text_amount);
            if (r.text_amount != 0) trackers.push_back(text_entry());
        } else if (f.kind == "scene") {
            scene_records.push_back({round_tenth(f.t), r.messages});
            scenes.push_back(text_entry());
        } else if (auto n = click_job_index(f.kind); n && f.kind.starts_with("click:") && *n < selected.size()) {
            const auto& c = input.clicks[selected[*n]];
            Json o = Json::object();
            o["t"] = time_json(c.t);
            o["type"] = "click";
            o["at"] = Json::array({c.x, c.y});
            o["target"] = c.label ? Json(*c.label) : Json(nullptr);
            o["nearText"] = first_chars(r.text, 200);
            o["underCursor"] = slots[i].label ? Json(*slots[i].label) : Json(nullptr);
            events.push_back(std::move(o));
        } else if (f.kind.starts_with("result:")) {
            const auto idx = click_job_index("click:" + f.kind.substr(7));
            if (idx && *idx < selected.size()) results.emplace_back(input.clicks[selected[*idx]].t, first_chars(r.text, 260));
        }
    }

    if (req.drop_chat && std::any_of(scene_records.begin(), scene_records.end(), [](const auto& s) { return !s.messages.empty(); })) {
        const auto texts = system_message_texts(scene_records);
        std::size_t total = 0;
        for (std::size_t i = 0; i < texts.size() && i < scenes.size(); ++i) {
            if (texts[i].empty()) continue;
            total += texts[i].size();
            const std::string joined = join_texts(texts[i], " ");
            const std::string old = scenes[i]["text"].get<std::string>();
            scenes[i]["text"] = old.empty() ? joined : old + " " + joined;
        }
        scan_log()->info("[AI-Director] {} system messages in the chat box (skills, loot, achievements; added to the full frames where first seen)", total);
    }

    for (const auto& [ct, text] : results) {
        if (trim_unicode_white(text).empty()) continue;
        for (auto& e : events) {
            const auto& t = e["t"];
            if (t.is_number() && std::fabs(t.get<double>() - ct) <= 0.06) {
                e["resultText"] = text;
                break;
            }
        }
    }

    if (req.drop_chat) add_chat_sends(ffmpeg, video, folder, log, ranges, input.typed);

    add_typed_events(events, input.typed, req.drop_chat);

    Json keyframes = req.want_keyframes ? pick_keyframes(ffmpeg, video, folder, samples, d) : Json::array();

    scan_log()->info("[AI-Director] scan done: {:.0f}s video, {} scenes, {} input events ({} clicks, {} typed, {} keydowns), {} keyframes",
                     d, scenes.size(), events.size(), input.clicks.size(), input.typed.size(), input.keydowns, keyframes.size());

    Json reply = Json::object();
    reply["schemaVersion"] = "0.1";
    reply["video"] = Json{{"duration", d}, {"width", vw}, {"height", vh}};
    reply["telemetry"] = Json{{"present", !input.clicks.empty()}, {"clicksTotal", input.clicks.size()}, {"keydowns", input.keydowns}};
    reply["events"] = std::move(events);
    reply["scenes"] = std::move(scenes);
    reply["trackers"] = std::move(trackers);
    Json cuts = Json::array();
    for (const auto& [a, b] : cutscenes_from(ui_samples)) cuts.push_back(Json::array({time_json(a), time_json(b)}));
    reply["cutscenes"] = std::move(cuts);
    reply["keyframes"] = std::move(keyframes);
    Json motion = Json::array();
    for (const auto& [a, b] : motion_spans) motion.push_back(Json::array({time_json(a), time_json(b)}));
    reply["motion"] = std::move(motion);
    // In the timeline a mark's centre is rounded like every other time; its length is not.
    Json full_frames = full_frame_marks_json(plan_full_frame_marks_from(log, video, d));
    for (auto& m : full_frames)
        if (m["t"].is_number()) m["t"] = time_json(m["t"].get<double>());
    reply["fullFrames"] = std::move(full_frames);
    return reply;
}

}  // namespace velkaro::director
