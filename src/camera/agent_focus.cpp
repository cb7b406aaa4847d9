// Agent focus: the focus track of a video (decode, cache, locks), the focus items near
// milestones, injected events and queries.
#include "camera/agent_focus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "camera/camera.h"
#include "camera/interaction_times.h"
#include "camera/export_inputs.h"
#include "input/input_log_reader.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "util/atomic_json.h"
#include "util/file_stem.h"
#include "util/log.h"
#include "util/record_reader.h"
#include "util/record_writer.h"
#include "util/text.h"

namespace velkaro {
namespace {

inline std::uint64_t sub_sat(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::shared_ptr<spdlog::logger> flog() { return log_for("auto_zoom"); }

bool is_regular_file(const std::string& p) {
    std::error_code ec;
    return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

// Identity of a file for the failure memo: size and modification time in nanoseconds.
std::pair<std::uint64_t, std::int64_t> file_identity(const std::string& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {0, 0};
    return {std::uint64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::mutex g_memo_lock;
std::set<std::tuple<std::string, std::uint64_t, std::int64_t>> g_memo;

std::mutex g_locks_lock;
std::map<std::string, std::shared_ptr<std::mutex>> g_video_locks;

}  // namespace

// --- helpers shared with the director ---------------------------------------------------------

bool is_milestone_mark(const MouseEvent& e) {
    return e.type == "mark" && e.label && !trim_unicode_white(*e.label).empty();
}

std::vector<std::uint64_t> labelled_mark_times(const std::vector<MouseEvent>& events) {
    std::vector<std::uint64_t> out;
    for (const auto& e : events)
        if (is_milestone_mark(e)) out.push_back(e.t);
    return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> subtract_window(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pieces, std::uint64_t lo, std::uint64_t hi) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (auto [a, b] : pieces) {
        if (a < lo) {
            if (a < std::min(b, lo)) out.emplace_back(a, std::min(b, lo));
            // the part after the window survives too
            if (hi < b && std::max(hi, a) < b) out.emplace_back(std::max(hi, a), b);
        } else if (hi < b) {
            if (std::max(hi, a) < b) out.emplace_back(std::max(hi, a), b);
        }
    }
    return out;
}

std::uint64_t read_file_mtime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return std::uint64_t(st.st_mtim.tv_sec);
}

void sort_steps_by_start_end(std::vector<FocusItem>& steps) {
    std::stable_sort(steps.begin(), steps.end(), [](const FocusItem& a, const FocusItem& b) {
        return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
    });
}

std::vector<std::uint64_t> activity_event_times(const std::vector<MouseEvent>& events) {
    std::vector<std::uint64_t> out;
    for (const auto& e : events)
        if (is_interaction_type(e.type)) out.push_back(e.t);
    return out;
}

double max_keyframe_gap(const std::vector<media_io::PacketFacts>& packets) {
    constexpr double kUnknown = std::numeric_limits<double>::max();
    std::optional<double> prev;
    double gap = -1;
    int keys = 0;
    for (const auto& p : packets) {
        if (!p.key() || !p.pts_time) continue;
        ++keys;
        if (prev) gap = std::max(gap, *p.pts_time - *prev);
        prev = p.pts_time;
    }
    return keys < 2 ? kUnknown : gap;
}

double max_keyframe_gap(std::string_view csv) {
    std::vector<media_io::PacketFacts> packets;
    while (!csv.empty()) {
        const auto nl = csv.find('\n');
        std::string_view line = csv.substr(0, nl);
        csv = nl == std::string_view::npos ? std::string_view() : csv.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto comma = line.find(',');
        if (comma == std::string_view::npos) continue;
        const auto next = line.find(',', comma + 1);
        media_io::PacketFacts p;
        const std::string_view flags = line.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
        p.key_packet = flags.find('K') != std::string_view::npos;
        const std::string pts(trim_ascii(line.substr(0, comma)));
        char* end = nullptr;
        const double v = std::strtod(pts.c_str(), &end);
        if (!pts.empty() && end == pts.c_str() + pts.size() && std::isfinite(v)) p.pts_time = v;
        packets.push_back(std::move(p));
    }
    return max_keyframe_gap(packets);
}

// --- cache file ----------------------------------------------------------------------------

std::string make_focus_cache_path(const std::string& video_path) {
    const std::filesystem::path v(video_path);
    return (v.parent_path() / (video_file_stem(v) + "_focus.json")).string();
}

Json focus_cache_to_json(const FocusCache& cache) {
    Json spans = Json::array();
    for (const auto& s : cache.spans) {
        using S = FocusSpan;
        Json j = records::write_fields(s, "start_ms", &S::start_ms, "end_ms", &S::end_ms, "rect", &S::rect, "kind",
                                       &S::kind, "cut_after", &S::cut_after);
        j["landed_ms"] = s.landed_ms ? Json(*s.landed_ms) : Json(nullptr);
        spans.push_back(std::move(j));
    }
    Json j = Json::object();
    j["v"] = cache.v;
    j["src_mtime"] = cache.src_mtime;
    j["spans"] = std::move(spans);
    j["still"] = cache.still;
    return j;
}

namespace {

using records::Field;
using records::Presence;

Result<std::uint64_t> read_u64_value(const Json& v) {
    if (!v.is_number_unsigned()) return std::unexpected(records::invalid_type(v, "u64"));
    return v.get<std::uint64_t>();
}
Result<std::uint32_t> read_u32_value(const Json& v) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(records::invalid_type(v, "u32"));
    return std::uint32_t(v.get<std::uint64_t>());
}
Result<Rect4> read_rect_value(const Json& v) {
    if (!v.is_array()) return std::unexpected(records::invalid_type(v, "an array of length 4"));
    if (v.size() < 4) return std::unexpected(records::invalid_length(v.size(), "an array of length 4"));
    Rect4 r{};
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& e = v[k];
        const bool in_range = e.is_number_unsigned() ? e.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                              : e.is_number_integer()
                                  ? e.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min()
                                  : false;
        if (!in_range) return std::unexpected(records::invalid_type(e, "i32"));
        r[k] = std::int32_t(e.get<std::int64_t>());
    }
    if (v.size() > 4) return std::unexpected(Error{"trailing characters"});
    return r;
}
Result<std::vector<FocusSpan>> read_span_list(const Json& v) { return records::read_list_of<FocusSpan>(v, &read_focus_span); }

}  // namespace

Result<FocusSpan> read_focus_span(const Json& value) {
    static const std::vector<Field<FocusSpan>> fields = {
        records::field("start_ms", Presence::Required, &FocusSpan::start_ms, &read_u64_value),
        records::field("end_ms", Presence::Required, &FocusSpan::end_ms, &read_u64_value),
        records::field("rect", Presence::Required, &FocusSpan::rect, &read_rect_value),
        records::field("kind", Presence::Required, &FocusSpan::kind, &records::read_text),
        records::field("cut_after", Presence::Required, &FocusSpan::cut_after, &records::read_flag),
        records::optional_field("landed_ms", &FocusSpan::landed_ms, &read_u64_value),
    };
    return records::read_record(value, "FocusSpan", fields, {.min_elements = 5});
}

Result<FocusCache> read_focus_cache(std::string_view text) {
    JsonLimits limits = kSideFileJsonLimits;
    limits.what = "focus cache";
    limits.refuse_duplicate_keys = true;
    // not an input log: the focus cache the planner keeps beside the recording
    auto doc = parse_json(text, limits);
    if (!doc) return std::unexpected(doc.error());
    static const std::vector<Field<FocusCache>> fields = {
        records::field("v", Presence::Required, &FocusCache::v, &read_u32_value),
        records::field("src_mtime", Presence::Required, &FocusCache::src_mtime, &read_u64_value),
        records::field("spans", Presence::Required, &FocusCache::spans, &read_span_list),
        records::field("still", Presence::Required, &FocusCache::still, &records::read_text),
    };
    return records::read_record(*doc, "FocusCache", fields, {.min_elements = 4});
}

std::vector<std::uint8_t> unpack_still_cells(std::string_view packed) {
    std::vector<std::uint8_t> flags;
    flags.reserve(kFocusCells);
    for (char ch : packed) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else continue;
        for (int bit = 0; bit < 4 && flags.size() < std::size_t(kFocusCells); ++bit) flags.push_back((d >> bit) & 1);
        if (flags.size() >= std::size_t(kFocusCells)) break;
    }
    return flags;
}

std::optional<FocusCache> load_focus_cache(const std::string& video_path) {
    auto text = read_file_limited(make_focus_cache_path(video_path), kSideFileJsonLimits.max_bytes, "focus cache");
    if (!text) return std::nullopt;
    auto c = read_focus_cache(*text);
    if (!c || c->v != 5) return std::nullopt;
    // An unreadable time (0) says nothing about the video: the track is computed again.
    const std::uint64_t mtime = read_file_mtime(video_path);
    if (mtime == 0 || c->src_mtime != mtime) return std::nullopt;
    return std::move(*c);
}

void write_focus_cache(const std::string& video_path, const std::vector<FocusSpan>& spans, const std::string& still) {
    FocusCache c{5, read_file_mtime(video_path), spans, still};
    auto text = dump_json(focus_cache_to_json(c));
    if (!text) return;
    (void)write_text_atomic(make_focus_cache_path(video_path), *text);
}

bool focus_failure_memo(const std::string& video_path, bool remember) {
    auto [size, mtime] = file_identity(video_path);
    std::lock_guard g(g_memo_lock);
    auto key = std::make_tuple(video_path, size, mtime);
    if (remember) {
        g_memo.insert(key);
        return true;
    }
    return g_memo.count(key) > 0;
}

// --- decoding ------------------------------------------------------------------------------

bool decode_change_masks(const std::string& ffmpeg_path, const std::string& video_path, bool use_cuda, bool key_frames_only,
                         std::vector<ChangeMask>& masks) {
    auto input = media_io::ffmpeg_input_arg(video_path);
    if (!input) return false;
    std::vector<std::string> args = {"-v", "error", "-threads", "2"};
    if (use_cuda) args.insert(args.end(), {"-hwaccel", "cuda", "-hwaccel_output_format", "cuda"});
    if (key_frames_only) args.insert(args.end(), {"-skip_frame", "nokey"});
    args.insert(args.end(), {"-i", *input, "-vf",
                             use_cuda ? fmt::format("fps=1,scale_cuda={}:{},hwdownload,format=nv12,format=gray", kFocusCols, kFocusRows)
                                      : fmt::format("fps=1,scale={}:{},format=gray", kFocusCols, kFocusRows),
                             "-an", "-frames:v", std::to_string(kMaxFocusFrames), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    platform::Command cmd(ffmpeg_path, std::move(args));
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    if (!child) return false;

    // The watchdog ends a decoder that runs too long through the child's own handle, so
    // a process id that was already reaped and reused is never hit.
    std::mutex wd_m;
    std::condition_variable wd_cv;
    bool done = false;
    auto signaller = child->signaller();
    const pid_t pid = child->pid();
    std::thread watchdog([&] {
        std::unique_lock lk(wd_m);
        if (!wd_cv.wait_for(lk, std::chrono::seconds(300), [&] { return done; })) {
            flog()->warn("[AgentFocus] decoding took over {}s; ffmpeg (pid {}) is ended", 300, pid);
            signaller.signal_group(SIGKILL);
        }
    });

    std::size_t frames = 0;
    std::vector<std::uint8_t> prev(kFocusCells), cur(kFocusCells);
    auto out = child->take_stdout();
    while (frames < kMaxFocusFrames) {
        std::size_t got = 0;
        while (got < std::size_t(kFocusCells)) {
            const ssize_t r = ::read(out.get(), cur.data() + got, kFocusCells - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += std::size_t(r);
        }
        if (got < std::size_t(kFocusCells)) break;
        if (frames > 0) masks.push_back(change_mask(prev.data(), cur.data()));
        std::swap(prev, cur);
        ++frames;
    }
    out.reset();
    auto status = child->wait_for(std::chrono::seconds(30));
    if (!status || !*status) child->kill_group();
    {
        std::lock_guard lk(wd_m);
        done = true;
    }
    wd_cv.notify_all();
    watchdog.join();
    return frames >= 2 && status && *status && (*status)->success();
}

std::optional<std::pair<std::vector<FocusSpan>, std::string>> build_agent_focus_spans(const std::string& video_path) {
    if (auto c = load_focus_cache(video_path)) return std::make_pair(c->spans, c->still);
    if (focus_failure_memo(video_path, false)) return std::nullopt;
    std::shared_ptr<std::mutex> lock;
    {
        std::lock_guard g(g_locks_lock);
        if (g_video_locks.size() > 64) g_video_locks.clear();
        auto& slot = g_video_locks[video_path];
        if (!slot) slot = std::make_shared<std::mutex>();
        lock = slot;
    }
    std::lock_guard video_guard(*lock);
    if (auto c = load_focus_cache(video_path)) return std::make_pair(c->spans, c->still);
    if (focus_failure_memo(video_path, false)) return std::nullopt;

    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return std::nullopt;
    const auto t0 = std::chrono::steady_clock::now();
    auto secs = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    auto failed = [&]() -> std::optional<std::pair<std::vector<FocusSpan>, std::string>> {
        flog()->warn("[AgentFocus] the picture-change track could not be made ({:.1f}s); not tried again in this run: {}", secs(), video_path);
        focus_failure_memo(video_path, true);
        return std::nullopt;
    };
    auto info = video_info(media_io::media_facts(*ffmpeg, video_path));
    if (!info) return failed();
    const bool key_only = media_io::largest_key_frame_gap(*ffmpeg, video_path) <= 1.0;
    std::vector<ChangeMask> masks;
    if (!decode_change_masks(*ffmpeg, video_path, true, key_only, masks)) {
        masks.clear();
        if (!decode_change_masks(*ffmpeg, video_path, false, key_only, masks)) return failed();
    }
    if (masks.empty()) return failed();
    auto [spans, still] = analyse_change_masks(std::move(masks), info->width, info->height);
    std::size_t swaps = 0;
    for (const auto& s : spans) swaps += s.kind == "swap";
    flog()->info("[AgentFocus] picture-change track: {} spans ({} content swaps), {:.1f}s", spans.size(), swaps, secs());
    for (const auto& s : spans)
        flog()->info("[AgentFocus]   {} {:.1f}–{:.1f}s ({},{}) {}×{}{}", s.kind, s.start_ms / 1000.0, s.end_ms / 1000.0, s.rect[0], s.rect[1],
                     s.rect[2], s.rect[3], s.cut_after ? " ✂" : "");
    const std::string packed = pack_still_cells(still);
    write_focus_cache(video_path, spans, packed);
    return std::make_pair(std::move(spans), packed);
}

// --- items and events ----------------------------------------------------------------------

std::vector<FocusItem> build_focus_items(const std::vector<MouseEvent>& events, const std::vector<FocusSpan>& spans,
                                         const std::vector<std::uint64_t>& times) {
    const auto marks = labelled_mark_times(events);
    std::vector<FocusItem> out;
    for (const auto& s : spans) {
        bool near = false;
        for (auto m : marks)
            if (std::int64_t(m) >= std::int64_t(s.start_ms) - 90000 && m <= s.end_ms + 90000) {
                near = true;
                break;
            }
        if (!near) continue;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces = {{s.start_ms, s.end_ms}};
        for (auto f : times) {
            const std::uint64_t lo = sub_sat(f, 8000), hi = f + 8000;
            if (lo < s.end_ms && s.start_ms < hi) pieces = subtract_window(pieces, lo, hi);
        }
        for (auto [a, b] : pieces) {
            if (b - a < 1000) continue;
            FocusItem it;
            if (s.landed_ms && a <= *s.landed_ms && *s.landed_ms < b) it.landed_ms = s.landed_ms;
            it.kind = s.kind == "swap" ? "swap" : "stream";
            it.start_ms = a;
            it.end_ms = b;
            it.rect = s.rect;
            it.cut_after = b == s.end_ms ? s.cut_after : false;
            out.push_back(it);
        }
    }
    return out;
}

std::vector<FocusItem> build_mark_items(const std::vector<MouseEvent>& events, const std::vector<FocusSpan>& spans) {
    std::vector<FocusItem> items;
    std::optional<std::uint64_t> anchor;
    for (const auto& e : events) {
        if (is_interaction_type(e.type) && e.type != "scroll" && e.type != "mclick") anchor = e.t;
        if (!is_milestone_mark(e)) continue;
        const std::uint64_t t = e.t;
        // Any white space before the sign (the sign itself is four bytes long).
        const std::string_view label = trim_unicode_white(*e.label);
        const bool look_after = label.size() >= 4 && (label.starts_with("\xF0\x9F\x94\x8E") || label.starts_with("\xF0\x9F\x8C\x90") ||
                                                      label.starts_with("\xF0\x9F\x91\x81"));
        std::uint64_t ws, we;
        if (look_after) {
            ws = t;
            we = t + 8000;
        } else {
            ws = anchor ? std::max(sub_sat(t, 20000), *anchor + 1) : sub_sat(t, 20000);
            we = t;
        }
        anchor = t;
        const FocusSpan* best = nullptr;
        std::int64_t best_overlap = 0;
        for (const auto& s : spans) {
            const std::int64_t ov = std::int64_t(std::min(s.end_ms, we)) - std::int64_t(std::max(s.start_ms, ws));
            if (ov <= 0) continue;
            if (!best) { best = &s; best_overlap = ov; continue; }
            const bool s_swap = s.kind == "swap", b_swap = best->kind == "swap";
            if ((s_swap && !b_swap) || (s_swap == b_swap && ov >= best_overlap)) { best = &s; best_overlap = ov; }
        }
        FocusItem it;
        it.mark_t = t;
        it.start_ms = ws;
        it.end_ms = we;
        if (best) it.rect = best->rect;
        items.push_back(it);
    }
    auto focus = build_focus_items(events, spans, collect_interaction_times(events));
    items.insert(items.end(), focus.begin(), focus.end());
    sort_steps_by_start_end(items);
    return items;
}

std::vector<FocusItem> collect_mark_spans(const std::vector<MouseEvent>& events, const std::string& video_path) {
    if (std::none_of(events.begin(), events.end(), is_milestone_mark)) return {};
    std::vector<FocusSpan> spans;
    if (is_regular_file(video_path))
        if (auto r = build_agent_focus_spans(video_path)) spans = std::move(r->first);
    return build_mark_items(events, spans);
}

MouseEvent make_agent_focus_event(const std::vector<MouseEvent>& events, std::uint64_t time_ms) {
    const MouseEvent* base = nullptr;
    for (const auto& e : events) {
        if (e.t > time_ms) break;
        if (e.type != "agent_focus") base = &e;
    }
    if (!base) base = &events.front();
    MouseEvent n = *base;
    n.t = time_ms;
    n.type = "agent_focus";
    n.key_class.reset(); n.key.reset(); n.mods.reset();
    n.fx.reset(); n.fy.reset(); n.fw.reset(); n.fh.reset();
    n.uin.reset(); n.uir.reset(); n.win.reset(); n.label.reset(); n.text.reset(); n.proc.reset();
    n.ub.reset(); n.fb.reset(); n.ubc.reset(); n.ct.reset();
    n.uia = n.pw = n.pen = false;
    return n;
}

void inject_agent_focus_events_with(std::vector<MouseEvent>& events, const std::vector<FocusItem>& items) {
    std::size_t milestones = 0, placed = 0;
    std::vector<MouseEvent> added;
    for (const auto& it : items) {
        if (it.mark_t) {
            ++milestones;
            placed += it.rect.has_value();
        }
    }
    if (!events.empty()) {
        for (const auto& it : items) {
            if (it.mark_t || !it.rect) continue;
            MouseEvent s = make_agent_focus_event(events, it.start_ms);
            s.fx = (*it.rect)[0]; s.fy = (*it.rect)[1]; s.fw = (*it.rect)[2]; s.fh = (*it.rect)[3];
            s.label = it.kind;
            MouseEvent e = make_agent_focus_event(events, it.end_ms);
            e.label = it.cut_after ? "cut" : "hold";
            added.push_back(std::move(s));
            added.push_back(std::move(e));
        }
    }
    flog()->info("[AgentFocus] {} milestones, {} with a hot area; {} focus spans added", milestones, placed, added.size() / 2);
    if (added.empty()) return;
    events.insert(events.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    std::stable_sort(events.begin(), events.end(), [](const MouseEvent& a, const MouseEvent& b) { return a.t < b.t; });
}

void inject_agent_focus_events(std::vector<MouseEvent>& events, const std::string& video_path) {
    if (std::none_of(events.begin(), events.end(), is_milestone_mark)) return;
    inject_agent_focus_events_with(events, collect_mark_spans(events, video_path));
}

// --- queries ---------------------------------------------------------------------------------

std::optional<Rect4> focus_rect_at(const std::vector<FocusItem>& items, std::uint64_t time) {
    const FocusItem* best = nullptr;
    for (const auto& it : items)
        if (!it.mark_t && it.rect && it.start_ms <= time && time <= it.end_ms && (!best || it.start_ms >= best->start_ms)) best = &it;
    if (best) return best->rect;
    for (const auto& it : items)
        if (!it.mark_t && it.rect && it.end_ms <= time && time <= it.end_ms + 120000 && (!best || it.end_ms >= best->end_ms)) best = &it;
    if (best && !best->cut_after) return best->rect;
    for (const auto& it : items)
        if (it.mark_t && it.rect && it.start_ms <= time && time <= it.end_ms) return it.rect;
    return std::nullopt;
}

std::vector<std::uint64_t> sample_span_times(const std::vector<FocusItem>& items, std::uint64_t step) {
    const std::uint64_t s = std::max<std::uint64_t>(step, 100);
    std::vector<std::uint64_t> out;
    for (const auto& it : items) {
        for (std::uint64_t t = it.start_ms; t < it.end_ms; t += s) out.push_back(t);
        out.push_back(it.end_ms);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<MilestoneFocus> milestone_focus_of(const std::vector<FocusItem>& items, const std::vector<FocusItem>& swaps) {
    std::vector<MilestoneFocus> out;
    for (const auto& it : items) {
        if (!it.mark_t) continue;
        const std::uint64_t m = *it.mark_t;
        std::uint64_t ws, we;
        if (it.start_ms == m && m < it.end_ms) { ws = m; we = m + 8000; }
        else { ws = it.start_ms; we = m + 5000; }
        MilestoneFocus f;
        f.mark_t = m;
        f.rect = it.rect;
        std::uint64_t best_len = 0;
        for (const auto& s : swaps) {
            if (!s.rect || s.kind != "swap") continue;
            const std::uint64_t a = std::max(s.start_ms, ws), b = std::min(s.end_ms, we);
            if (a > b) continue;
            if (!f.swap_found || b - a >= best_len) {
                f.swap_found = true;
                best_len = b - a;
                f.swap_from = a;
                f.swap_to = b;
            }
        }
        out.push_back(f);
    }
    return out;
}

std::vector<MilestoneFocus> collect_milestone_focus(const std::string& video_path) {
    const auto events = input::load_input_log_for_video(video_path);
    if (std::none_of(events.begin(), events.end(), is_milestone_mark)) return {};
    std::vector<FocusSpan> spans;
    if (is_regular_file(video_path))
        if (auto r = build_agent_focus_spans(video_path)) spans = std::move(r->first);
    const auto items = build_mark_items(events, spans);
    const auto swaps = build_focus_items(events, spans, activity_event_times(events));
    return milestone_focus_of(items, swaps);
}

Result<Json> agent_focus_at_command(const Json& args) {
    if (!args.is_object() || !args.contains("videoPath")) return fail("missing required key videoPath");
    if (!args.contains("t")) return fail("missing required key t");
    if (!args["videoPath"].is_string()) return fail("invalid args `videoPath` for command `agent_focus_at`: expected a string");
    if (!args["t"].is_number()) return fail("invalid args `t` for command `agent_focus_at`: expected a number");
    const std::string video = args["videoPath"].get<std::string>();
    const double t = args["t"].get<double>();
    const auto events = input::load_input_log_for_video(video);
    const auto items = collect_mark_spans(events, video);
    const std::uint64_t time = std::isnan(t) ? 0 : saturate_u64(std::max(t, 0.0) * 1000.0);
    auto rect = focus_rect_at(items, time);
    if (!rect) return Json(nullptr);
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    auto info = video_info(media_io::media_facts(*ffmpeg, video));
    if (!info) return Json(nullptr);
    Json j = Json::object();
    j["cx"] = (*rect)[0];
    j["cy"] = (*rect)[1];
    j["w"] = (*rect)[2];
    j["h"] = (*rect)[3];
    j["srcW"] = info->width;
    j["srcH"] = info->height;
    return j;
}

}  // namespace velkaro
