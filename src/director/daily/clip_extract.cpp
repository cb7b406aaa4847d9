// A stretch of a recorded day cut out into a project: the segments under it, the keyframe,
// the joined parts and the clip's input log.
#include "director/daily/clip_extract.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <unordered_map>

#include <fmt/format.h>

#include "config/path_rule.h"
#include "director/daily/day_events.h"
#include "director/daily/day_tools.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/shell_services.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/paths.h"
#include "recording/recording_session.h"
#include "settings/auto_project.h"
#include "util/atomic_json.h"
#include "util/text.h"

namespace velkaro::daily {

namespace fs = std::filesystem;
using media_io::path_text;

// ---- The clip's input log ---------------------------------------------------------------------

namespace {

std::optional<std::uint64_t> unsigned_t(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find("t");
    if (it == v.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    auto i = it->get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

const std::string* type_of(const Json& v) {
    auto it = v.find("type");
    if (it == v.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

std::optional<std::int64_t> signed_value(const Json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
}

}  // namespace

std::vector<Json> clip_events_from_day(const std::vector<Json>& lines, std::uint64_t base) {
    std::unordered_map<std::uint64_t, const Json*> targets, focus_controls;
    for (const auto& v : lines) {
        auto t = unsigned_t(v);
        const std::string* type = t ? type_of(v) : nullptr;
        if (!type) continue;
        if (*type == "target") targets.try_emplace(*t, &v);
        else if (*type == "focus_ctl") focus_controls.try_emplace(*t, &v);
    }
    std::vector<Json> out;
    std::int64_t last_x = 0, last_y = 0;
    for (const auto& v : lines) {
        auto t = unsigned_t(v);
        const std::string* type = t ? type_of(v) : nullptr;
        if (!type || *t < base || *type == "target" || *type == "focus_ctl") continue;
        Json e = v;
        e["t"] = *t - base;
        if (*type == "typed" && e.contains("fx") && e.contains("fy")) {
            e["x"] = e["fx"];
            e["y"] = e["fy"];
        }
        auto x = e.contains("x") ? signed_value(e["x"]) : std::nullopt;
        auto y = e.contains("y") ? signed_value(e["y"]) : std::nullopt;
        if (x && y) {
            last_x = *x;
            last_y = *y;
        } else {
            e["x"] = last_x;
            e["y"] = last_y;
        }
        auto copy_keys = [&](const std::unordered_map<std::uint64_t, const Json*>& table,
                             std::initializer_list<const char*> keys) {
            auto it = table.find(*t);
            if (it == table.end()) return;
            for (const char* k : keys)
                if (auto f = it->second->find(k); f != it->second->end()) e[k] = *f;
        };
        if (*type == "mousedown" || *type == "rclick" || *type == "mclick")
            copy_keys(targets, {"uin", "uir", "uiv", "win", "uia", "ct"});
        if (*type == "keydown") copy_keys(focus_controls, {"fx", "fy", "fw", "fh"});
        if (*type == "mousedown") {
            Json click = e;
            click["type"] = "click";
            out.push_back(std::move(click));
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<std::uint64_t> clip_video_time(const std::vector<ClipPiece>& pieces, std::uint64_t t) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        if (t < p.wall_from) return std::nullopt;  // before the clip, or in the gap before this piece
        if (t < p.wall_to || i + 1 == pieces.size()) return p.video_from_ms + (t - p.wall_from);
    }
    return std::nullopt;
}

std::vector<Json> read_stretch_lines(const std::vector<fs::path>& files, std::uint64_t t0, std::uint64_t end) {
    std::vector<std::pair<std::uint64_t, Json>> kept;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string_view rest = text;
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) continue;
            // The logger writes "t" first: lines far outside the stretch are passed over
            // without parsing them.
            if (line.starts_with("{\"t\":")) {
                std::uint64_t quick = 0;
                auto [p, ec] = std::from_chars(line.data() + 5, line.data() + line.size(), quick);
                if (ec == std::errc{} && p < line.data() + line.size() && (*p == ',' || *p == '}') &&
                    (quick < t0 || quick > end))
                    continue;
            }
            auto v = input::parse_input_log_line(line);
            if (!v) continue;
            auto t = unsigned_t(*v);
            if (!t || *t < t0 || *t > end) continue;
            kept.emplace_back(*t, std::move(*v));
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Json> out;
    out.reserve(kept.size());
    for (auto& [t, v] : kept) out.push_back(std::move(v));
    return out;
}

// ---- Segments and keyframes ------------------------------------------------------------------

Result<std::vector<Segment>> list_day_segments(const fs::path& day_dir, const ProbeDuration& probe_ms) {
    constexpr std::string_view kNoManifest = "this day has no manifest (manifest.json), so its video segments cannot be found";
    std::ifstream in(day_dir / "manifest.json", std::ios::binary);
    if (!in) return fail_text(std::string(kNoManifest));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto m = parse_manifest(text);
    if (!m) return fail_text(std::string(kNoManifest));
    std::vector<Segment> list = std::move(m->segments);
    const std::size_t listed = list.size();
    std::error_code ec;
    for (fs::directory_iterator it(day_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || name.find(".proxy.") != std::string::npos) continue;
        auto start = segment_name_unix_ms(name);
        if (!start) continue;
        std::string file = path_text(it->path());
        if (std::any_of(list.begin(), list.end(), [&](const Segment& s) { return s.file == file; })) continue;
        auto ms = probe_ms ? probe_ms(it->path()) : std::nullopt;
        if (!ms || *ms == 0) continue;
        // The recorder names a segment when it readies its writer, a moment before the
        // segment before it ends; its first frame follows that end (the manifest's own
        // rule), so a listed segment that was still running at the name's time moves it.
        std::uint64_t first_frame = *start;
        for (std::size_t i = 0; i < listed; ++i)
            if (list[i].start_unix_ms <= *start) first_frame = std::max(first_frame, list[i].start_unix_ms + list[i].dur_ms);
        list.push_back({file, first_frame, *ms, 0});
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Segment& a, const Segment& b) { return a.start_unix_ms < b.start_unix_ms; });
    return list;
}

std::vector<const Segment*> segments_covering(const std::vector<Segment>& segments, std::uint64_t start,
                                              std::uint64_t end) {
    std::vector<const Segment*> out;
    for (const auto& s : segments)
        if (s.start_unix_ms < end && start < s.start_unix_ms + s.dur_ms) out.push_back(&s);
    return out;
}

std::string plain_decimal(double v) {
    char buf[512];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc{}) return fmt::format("{:.6f}", v);
    return std::string(buf, p);
}

double pick_keyframe(std::string_view output, double off) {
    std::vector<double> times;
    while (!output.empty()) {
        auto nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The time is the first field: a frame with side data prints "0.000000," (and an
        // empty line after it).
        line = line.substr(0, line.find(','));
        std::string trimmed(trim_unicode_white(line));
        double v = 0;
        auto [p, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), v);
        if (trimmed.empty() || ec != std::errc{} || p != trimmed.data() + trimmed.size() || !std::isfinite(v)) continue;
        times.push_back(v);
    }
    return pick_keyframe(times, off);
}

double pick_keyframe(const std::vector<double>& times, double off) {
    std::optional<double> best;
    for (const double v : times)
        if (v <= off + 0.000001 && (!best || v > *best)) best = v;
    return best.value_or(off);
}

double keyframe_snap(const std::string& ffmpeg, const std::string& video, double off) {
    double ws = std::max(off - 12.0, 0.0);
    double wl = off - ws + 0.5;
    auto times = media_io::key_frame_times(ffmpeg, video, "v:0", plain_decimal(ws) + "%+" + plain_decimal(wl));
    if (!times) return off;
    return pick_keyframe(*times, off);
}

// ---- The job -----------------------------------------------------------------------------------

std::string clip_stem(std::string_view name, std::string_view date) {
    std::string d(date);
    std::erase(d, '-');
    return sanitize_file_name(name) + "_" + d;
}

namespace {

std::string local_timestamp_text() {
    auto s = local_stamp_now();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", s.year, s.month, s.day, s.hour, s.minute, s.second);
}

std::string os_error(const std::error_code& ec) { return ec.message(); }

// A clip folder of its own: "<stem>", else "<stem>-2", "<stem>-3" ... claimed by creating
// it, so an earlier clip (maybe already edited) is never overwritten and two extractions
// at once never share one.
Result<std::pair<fs::path, std::string>> claim_clip_folder(const fs::path& out_dir, const std::string& stem) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) return fail("the folder could not be made: {}", os_error(ec));
    for (int n = 1; n <= 9999; ++n) {
        std::string s = n == 1 ? stem : fmt::format("{}-{}", stem, n);
        fs::path dir = out_dir / s;
        if (fs::create_directory(dir, ec)) return std::pair{dir, s};
        if (ec) return fail("the folder could not be made: {}", os_error(ec));
    }
    return fail("the folder could not be made: {}", "too many clips of that name");
}

Result<void> write_file(const fs::path& p, std::string_view text, std::string_view what) {
    auto r = write_text_atomic(p, text);
    if (!r) return fail("{}: {}", what, r.error().message);
    return {};
}

}  // namespace

Result<std::string> extract_daily_clip_at(const ExtractPlaces& places, const ExtractRequest& req) {
    auto day_dir = day_folder(places.daily_root, req.date);
    if (!day_dir) return std::unexpected(day_dir.error());
    auto segments = list_day_segments(*day_dir, [&](const fs::path& p) -> std::optional<std::uint64_t> {
        auto secs = media_io::duration_seconds(media_io::media_facts(places.ffmpeg, path_text(p)));
        if (!secs || !std::isfinite(*secs) || *secs <= 0) return std::nullopt;
        return static_cast<std::uint64_t>(std::min(*secs * 1000.0, 1.8e19));
    });
    if (!segments) return std::unexpected(segments.error());
    auto covering = segments_covering(*segments, req.start_ms, req.end_ms);
    if (covering.empty())
        return fail_text(
            "there is no video for this time: those minutes may still be recording (a segment is read once it is finished), or the video was cleaned up (it is kept 7 days)");
    const Segment& first = *covering.front();
    double off = static_cast<double>(req.start_ms > first.start_unix_ms ? req.start_ms - first.start_unix_ms : 0) / 1000.0;
    double snap = keyframe_snap(places.ffmpeg, first.file, off);
    const std::uint64_t t0 = first.start_unix_ms + static_cast<std::uint64_t>(std::llround(snap * 1000.0));

    if (!places.output_dir) return fail_text("no folder to save in");
    auto claimed = claim_clip_folder(*places.output_dir, clip_stem(req.name, req.date));
    if (!claimed) return std::unexpected(claimed.error());
    const auto& [dir, stem] = *claimed;

    // Parts, and where each lies on the wall clock and in the clip.
    std::vector<fs::path> parts;
    std::vector<ClipPiece> pieces;
    std::uint64_t video_ms = 0;
    for (std::size_t i = 0; i < covering.size(); ++i) {
        const Segment& s = *covering[i];
        double from = i == 0 ? snap : 0.0;
        std::uint64_t seg_end = s.start_unix_ms + s.dur_ms;
        std::uint64_t stop = std::min(seg_end, req.end_ms);
        double to = static_cast<double>(stop > s.start_unix_ms ? stop - s.start_unix_ms : 0) / 1000.0;
        if (from >= to) continue;
        fs::path part = dir / fmt::format(".part{}.mp4", i);
        auto r = run_ffmpeg_checked(places.ffmpeg, {"-v", "error", "-y", "-ss", fmt::format("{:.3f}", from), "-i", s.file,
                                                    "-t", fmt::format("{:.3f}", to - from), "-c", "copy",
                                                    path_text(part)});
        if (!r) return std::unexpected(r.error());
        parts.push_back(part);
        std::uint64_t wall_from = s.start_unix_ms + static_cast<std::uint64_t>(std::llround(from * 1000.0));
        pieces.push_back({wall_from, stop, video_ms});
        video_ms += stop > wall_from ? stop - wall_from : 0;
    }
    const fs::path video = dir / (stem + ".mp4");
    if (parts.empty()) return fail_text("the clip came out empty");
    if (parts.size() == 1) {
        std::error_code ec;
        fs::rename(parts.front(), video, ec);
        if (ec) return fail("the rename failed: {}", os_error(ec));
    } else {
        // The list names the parts by their fixed names, relative to the list's own
        // folder: no text of the user's reaches the concat demuxer.
        const fs::path list = dir / ".concat.txt";
        std::string text;
        for (const auto& p : parts) text += "file '" + p.filename().string() + "'\n";
        {
            std::ofstream out(list, std::ios::binary | std::ios::trunc);
            out << text;
            out.flush();
            if (!out) return fail("the list of segments could not be written: {}", std::error_code(errno, std::generic_category()).message());
        }
        // The picture is copied; the sound is made again with the gaps between the parts'
        // sounds kept (a copied sound would close them, pulling each later part's sound
        // early by the time its sound starts after its first frame).
        auto r = run_ffmpeg_checked(places.ffmpeg, {"-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                                                    path_text(list), "-map", "0:v:0", "-map", "0:a:0?", "-c:v", "copy", "-af",
                                                    "aresample=async=1:min_hard_comp=0.01:first_pts=0", "-c:a", "aac", "-b:a",
                                                    "192k", path_text(video)});
        if (!r) return std::unexpected(r.error());
        std::error_code ec;
        fs::remove(list, ec);
        for (const auto& p : parts) fs::remove(p, ec);
    }

    // The input log: the day's lines from t0 to the end, on the clip's own clock (a gap
    // between two segments is not in the video, so it is not in the log either).
    auto lines = read_stretch_lines(list_day_input_files(*day_dir), t0, req.end_ms);
    std::vector<Json> placed;
    placed.reserve(lines.size());
    for (auto& l : lines) {
        auto vt = clip_video_time(pieces, unsigned_t(l).value_or(0));
        if (!vt) continue;
        l["t"] = t0 + *vt;
        placed.push_back(std::move(l));
    }
    auto events = clip_events_from_day(placed, t0);
    Json log = Json::array();
    for (auto& e : events) log.push_back(std::move(e));
    std::string log_text;
    try {
        log_text = log.dump();
    } catch (const std::exception& e) {
        return fail_text(e.what());
    }
    const fs::path log_path = input::screen_input_log_path(dir, stem);
    if (auto r = write_file(log_path, log_text, "the input log could not be written"); !r) return std::unexpected(r.error());
    if (auto r = write_file(input::input_log_side_file(log_path, input::InputLogSide::BaseTime), std::to_string(t0),
                            "the base time could not be written");
        !r)
        return std::unexpected(r.error());
    Json effects = Json::object();
    effects["cursor_baked"] = true;
    if (auto r = write_file(input::input_log_side_file(log_path, input::InputLogSide::Effects), effects.dump(2),
                            "the effects could not be written");
        !r)
        return std::unexpected(r.error());

    Json project = Json::object();
    project["version"] = 1;
    project["sourcePath"] = path_text(video);
    project["createdAt"] = local_timestamp_text();
    Json from = Json::object();
    from["date"] = req.date;
    from["start_ms"] = req.start_ms;
    from["end_ms"] = req.end_ms;
    from["label"] = req.name;
    project["fromDaily"] = std::move(from);
    // The writer takes a real path: the folder's links resolved now.
    std::error_code real_ec;
    const fs::path real_dir = fs::canonical(dir, real_ec);
    auto written = settings::save_auto_project((real_ec ? dir : real_dir) / (stem + "_quickedit.velkaro"),
                                               project.dump(-1, ' ', false, Json::error_handler_t::replace), "daily",
                                               places.editor_project);
    if (!written) return fail("the project could not be written: {}", written.error().message);
    // The clip's folder is the program's own making for this request: the editor the page
    // opens next reads the project and the video from it (trusted here also when the
    // clips were written into a folder given explicitly).
    config::remember_chosen_folder(dir);
    daily_log()->info("[Daily] clip made {} ({} events, start aligned to {:.3f}s)", path_text(video), events.size(), snap);
    return *written;
}

fs::path clip_output_dir() {
    if (auto saved = read_recording_save_path()) return *saved;
    return recording::default_recordings_dir();
}

Result<std::string> extract_daily_clip(const ExtractRequest& req) {
    auto ff = media_io::find_ffmpeg();
    if (!ff) return fail_text("ffmpeg not found");
    auto root = daily_root_dir();
    if (!root) return fail_text(std::string(kNoRoot));
    ExtractPlaces places;
    places.daily_root = *root;
    places.ffmpeg = *ff;
    places.output_dir = clip_output_dir();
    if (auto svc = app::shell_services(); svc.editor_project_path) places.editor_project = svc.editor_project_path();
    return extract_daily_clip_at(places, req);
}

namespace {

Result<Json> extract_command(const app::CommandContext& ctx, const Json& args) {
    auto a = read_day_range_args(ctx, args, {"name", "name"}, "ExtractArgs");
    if (!a) return std::unexpected(a.error());
    if (a->end_ms <= a->start_ms) return fail_text("the span ends at or before its start");
    ExtractRequest req{a->date, a->start_ms, a->end_ms, a->text.value_or("片段")};
    return guarded_day_job(
        [&]() -> Result<Json> {
            auto r = extract_daily_clip(req);
            if (!r) return std::unexpected(r.error());
            return Json(*r);
        },
        "the clip thread ended on a fault");
}

// The segments of a day as the day browser shows them: the manifest's and the segment
// videos the manifest does not list yet; [] for a day without a manifest.
Result<Json> segments_command(const app::CommandContext& ctx, const Json& args) {
    auto v = read_day_args(ctx, args, {{"date", "date"}}, "SegmentsArgs");
    if (!v) return std::unexpected(v.error());
    auto date = day_field<std::string>(ctx, (*v)[0], "date");
    if (!date) return std::unexpected(date.error());
    if (!*date) return fail_text("date is missing");
    return guarded_day_job([&]() -> Result<Json> {
        auto root = daily_root_dir();
        if (!root) return fail_text(std::string(kNoRoot));
        auto day_dir = day_folder(*root, **date);
        if (!day_dir) return std::unexpected(day_dir.error());
        const auto ff = media_io::find_ffmpeg();
        auto segments = list_day_segments(*day_dir, [&](const fs::path& p) -> std::optional<std::uint64_t> {
            if (!ff) return std::nullopt;
            auto secs = media_io::duration_seconds(media_io::media_facts(*ff, path_text(p)));
            if (!secs || !std::isfinite(*secs) || *secs <= 0) return std::nullopt;
            return static_cast<std::uint64_t>(std::min(*secs * 1000.0, 1.8e19));
        });
        Json out = Json::array();
        if (!segments) return out;
        for (const auto& s : *segments) {
            out.push_back(Json{{"file", s.file}, {"start_unix_ms", s.start_unix_ms}, {"dur_ms", s.dur_ms},
                               {"gap_before_ms", s.gap_before_ms}});
        }
        return out;
    });
}

}  // namespace

Result<void> register_extract_command() {
    if (auto r = app::register_command({cmd::daily_segments, app::CommandKind::Blocking, segments_command, /*gives_back_memory=*/true}); !r) return r;
    return app::register_command({cmd::daily_extract, app::CommandKind::Blocking, extract_command, /*gives_back_memory=*/true});
}

}  // namespace velkaro::daily
