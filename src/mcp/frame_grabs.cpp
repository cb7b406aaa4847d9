// Frames for agents: the open project's source, the last export and the preview, grabbed
// by FFmpeg as sized JPEG.
#include "mcp/frame_grabs.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "mcp/catalogue.h"
#include "mcp/dispatch.h"
#include "mcp/exchange.h"
#include "mcp/tool_handlers.h"
#include "kernel/events.h"
#include "kernel/run_state.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/image_codec.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "platform/synthetic_input.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

constexpr int kPageSecs = 10;

std::optional<double> time_arg(const Json& args) {
    if (!args.is_object() || !args.contains("t") || !args.at("t").is_number()) return std::nullopt;
    const double t = args.at("t").get<double>();
    if (!(t >= 0)) return std::nullopt;
    return t;
}

double number_or(const Json& obj, const char* key, double fallback) {
    if (!obj.is_object() || !obj.contains(key) || !obj.at(key).is_number()) return fallback;
    return obj.at(key).get<double>();
}

std::string text_or_empty(const Json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key) || !obj.at(key).is_string()) return {};
    return obj.at(key).get<std::string>();
}

// Without an editor to ask, the film of the last export that finished in this run
// (LAST_EXPORT_PATH), 1280 pixels wide unless asked otherwise.
Result<FramePicture> last_export_frame(const FrameServices& s, double t, const Json& args) {
    const auto path = s.last_export ? s.last_export() : std::nullopt;
    if (!path) return fail_text("No export has finished in this session yet — run export first, then read its frames.");
    std::error_code ec;
    if (!fs::exists(*path, ec)) return fail("The exported file no longer exists on disk: {}", *path);
    return grab_video_frame(s, *path, t, frame_max_width(args, 1280), "the film");
}

}  // namespace

// The pictures of the catalogue's frame rows, and the text that follows each.
namespace tools {

Result<FramePicture> get_frame(const FrameServices& s, const Json& args) {
    const auto t = time_arg(args);
    if (!t) return fail_text("get_frame needs a non-negative \"t\" in source seconds.");
    const int width = frame_max_width(args);
    if (!s.editor_open || !s.editor_open())
        return fail_text("No editor is open — get_frame reads the video of the project you have open.");
    auto info = s.ask_page(tool_name::get_project_info, Json::object(), kPageSecs);
    if (!info) return std::unexpected(info.error());
    const std::string source = text_or_empty(*info, "sourcePath");
    if (source.empty()) return fail_text("The open project has no source video yet.");
    const double duration = number_or(*info, "durationSec", 0);
    if (duration > 0 && *t > duration + 0.5)
        return fail("t={:.2f}s is past the end of the video ({:.2f}s).", *t, duration);
    return grab_video_frame(s, source, *t, width);
}

Result<FramePicture> get_output_frame(const FrameServices& s, const Json& args) {
    const auto t = time_arg(args);
    if (!t) return fail_text("get_output_frame needs a non-negative \"t\" in OUTPUT seconds of the exported cut.");
    const int width = frame_max_width(args);
    if (!s.editor_open || !s.editor_open()) return last_export_frame(s, *t, args);
    auto status = s.ask_page(tool_name::export_, Json{{"action", "status"}}, kPageSecs);
    if (!status) return std::unexpected(status.error());
    if (status->is_object() && status->contains("running") && status->at("running") == true)
        return fail_text("An export is still running — wait until export {\"action\":\"status\"} reports it is done, "
                         "then retry.");
    const Json last = status->is_object() && status->contains("lastExport") ? status->at("lastExport") : Json();
    const std::string state = text_or_empty(last, "state");
    // The film of the last export that completed: an export cancelled or failed since
    // leaves it the project's film.
    const std::string film = text_or_empty(*status, "lastFilm");
    if (state.empty() && film.empty()) return fail_text("No completed export in this session — run the export tool first.");
    if (state != "done" && film.empty())
        return fail("The last export ended in state \"{}\" and none of this project finished before it — there is no "
                    "output file to read.",
                    state);
    const std::string path = state == "done" ? text_or_empty(last, "path") : film;
    if (path.empty()) return fail_text("The last export did not record an output path.");
    std::error_code ec;
    if (!fs::exists(path, ec)) return fail("The exported file no longer exists on disk: {}", path);
    return grab_video_frame(s, path, *t, width, "the film");
}

// The editor's preview, seeked (or, live, as it plays) by the page, photographed on the
// screen where the page says it is. The screen shows a hidden window's place, not the
// window, so a hidden editor is refused like a minimized one.
Result<FramePicture> get_preview_frame(const FrameServices& s, const Json& args) {
    const bool live = args.is_object() && args.contains("live") && args.at("live") == true;
    const double asked_t = args.is_object() && args.contains("t") && args.at("t").is_number() ? args.at("t").get<double>() : -1;
    if (!live && !(asked_t >= 0))
        return fail_text("get_preview_frame needs a non-negative \"t\" in source seconds (or live:true while playing).");
    const int max_width = frame_max_width(args);
    const auto window = s.editor_open && s.editor_open() && s.editor_window ? s.editor_window() : std::nullopt;
    if (!window) return fail_text("No editor is open — get_preview_frame photographs the editor's preview.");
    if (window->minimized)
        return fail_text("The editor window is minimized — nothing is being rendered to photograph. Ask the user to restore it.");
    if (!window->visible)
        return fail_text("The editor window is hidden, so its preview is not on the screen. Ask the user to show it, then "
                         "retry.");
    // One grab at a time: each puts the playhead back where the one before found it.
    static std::mutex grabbing;
    std::lock_guard one_at_a_time(grabbing);
    auto prepared = s.ask_page(tool_name::prepare_preview, Json{{"t", asked_t}, {"live", live}}, kPageSecs);
    if (!prepared) return std::unexpected(prepared.error());
    // A read leaves the editor as it found it: the playhead the page moved for the picture
    // goes back once the screen is read (or the grab is refused).
    struct PutBack {
        const FrameServices& s;
        Json before;
        ~PutBack() {
            if (before.is_object()) (void)s.ask_page(tool_name::prepare_preview, Json{{"restore", before}}, kPageSecs);
        }
    } put_back{s, prepared->is_object() && prepared->contains("before") ? prepared->at("before") : Json()};
    // The time the preview shows: the page keeps a time just past the end within the video.
    const double t = live || (prepared->is_object() && prepared->contains("sourceT") && prepared->at("sourceT").is_number())
                         ? number_or(*prepared, "sourceT", 0)
                         : asked_t;
    const double dpr = std::max(number_or(*prepared, "dpr", 1), 0.1);
    const Json rect = prepared->is_object() && prepared->contains("rect") ? prepared->at("rect") : Json();
    const double rx = number_or(rect, "x", -1), ry = number_or(rect, "y", -1);
    const double rw = number_or(rect, "w", -1), rh = number_or(rect, "h", -1);
    // The page's area in physical pixels (its size unknown: 0, and a rectangle is then
    // only kept off the left and top edges).
    const long frame_w = std::lround(window->width * dpr), frame_h = std::lround(window->height * dpr);
    const long big = 1L << 20;
    const long room_w = frame_w > 0 ? frame_w : big, room_h = frame_h > 0 ? frame_h : big;
    long cx = 0, cy = 0, cw = frame_w, ch = frame_h;
    if (rw > 0 && rh > 0) {
        cx = std::clamp(std::lround(rx * dpr), 0L, std::max(room_w - 2, 0L));
        cy = std::clamp(std::lround(ry * dpr), 0L, std::max(room_h - 2, 0L));
        cw = std::min(std::max(std::lround(rw * dpr), 2L), room_w - cx);
        ch = std::min(std::max(std::lround(rh * dpr), 2L), room_h - cy);
    }
    if (cw < 2 || ch < 2) return fail_text("preview rect resolved to an empty area");
    cw -= cw % 2;
    ch -= ch % 2;
    platform::ScreenRect area{static_cast<int>(window->x + cx), static_cast<int>(window->y + cy),
                              static_cast<std::uint32_t>(std::min(cw, 16384L)), static_cast<std::uint32_t>(std::min(ch, 16384L))};
    if (!s.grab_screen) return fail_text("the screen cannot be read in this program");
    // What the screen shows there must be the editor: a window over it (the home window,
    // another program) is never photographed as the preview. The editor is brought to the
    // front first; when something stays over it, the call is refused.
    if (s.point_on_editor) {
        const int x0 = area.x + 2, y0 = area.y + 2;
        const int x1 = area.x + static_cast<int>(area.width) - 3, y1 = area.y + static_cast<int>(area.height) - 3;
        const std::pair<int, int> probes[] = {{(x0 + x1) / 2, (y0 + y1) / 2}, {x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        auto shown = [&] {
            return std::all_of(std::begin(probes), std::end(probes), [&](const auto& p) { return s.point_on_editor(p.first, p.second); });
        };
        if (!shown() && s.raise_editor) {
            s.raise_editor();
            for (int i = 0; i < 20 && !shown(); ++i)
                if (s.sleep) s.sleep(std::chrono::milliseconds(100));
        }
        if (!shown())
            return fail_text("Another window covers the editor's preview, so what the screen shows there is not the preview. "
                             "Bring the Velkaro editor to the front, then retry.");
    }
    auto shot = s.grab_screen(area);
    if (!shot) return fail("the screen could not be read: {}", shot.error().message);
    // Scaled down (nearest pixel) to the asked width, never up.
    const std::uint32_t width = std::min<std::uint32_t>(shot->width, static_cast<std::uint32_t>(max_width));
    if (width == 0 || shot->height == 0) return fail_text("the screen could not be read: an empty picture");
    const std::uint32_t height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(
        std::lround(static_cast<double>(shot->height) * width / shot->width)));
    media_io::RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t sy = std::min(shot->height - 1, static_cast<std::uint32_t>(std::uint64_t{y} * shot->height / height));
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t sx = std::min(shot->width - 1, static_cast<std::uint32_t>(std::uint64_t{x} * shot->width / width));
            const std::uint8_t* from = &shot->pixels[(std::size_t{sy} * shot->width + sx) * 4];
            std::uint8_t* to = &image.pixels[(std::size_t{y} * width + x) * 4];
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = 255;
        }
    }
    auto jpeg = media_io::encode_jpeg(image, 85);
    if (!jpeg) return fail("could not encode the preview frame: {}", jpeg.error().message);
    static const auto logger = log_for("mcp_server");
    logger->info("[MCP/preview] frame={}x{} rect=({},{},{},{}) dpr={} crop=({},{},{},{})", frame_w, frame_h, rx, ry, rw, rh,
                 dpr, cx, cy, area.width, area.height);
    FramePicture picture;
    picture.jpeg.assign(jpeg->begin(), jpeg->end());
    // The picture as sent (the area taken from the window, scaled to the asked width).
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.t = t;
    // Live only when the preview played as it was taken: the page says whether it did.
    picture.live = live && prepared->is_object() && prepared->contains("playing") && prepared->at("playing") == true;
    return picture;
}

std::string get_frame_caption(const FramePicture& pic, const Json&) {
    return fmt::format("Frame at source t={:.2f}s ({}x{}).", pic.t, pic.width, pic.height);
}

std::string get_output_frame_caption(const FramePicture& pic, const Json&) {
    return fmt::format(
        "EXPORTED file at output t={:.2f}s ({}x{}) — ffmpeg-rendered final pixels, exactly what the viewer receives.",
        pic.t, pic.width, pic.height);
}

std::string get_preview_frame_caption(const FramePicture& pic, const Json& args) {
    const bool asked_live =
        args.is_object() && args.contains("live") && args.at("live").is_boolean() && args.at("live").get<bool>();
    const char* when = pic.live ? ", caught LIVE during playback (playback-only effects such as shutter motion blur are visible; t is "
                                  "approximate)"
                       : asked_live ? ", not live: nothing was playing, so this is the paused preview at the playhead"
                                    : "";
    return fmt::format(
        "Editor PREVIEW at source t={:.2f}s ({}x{}){} — captions, spotlight and avatar are composited, exactly what "
        "the user sees. Note: preview captions are rendered by the browser, the final file by ffmpeg; same "
        "position/size contract, not the same rasteriser. After an export, get_output_frame shows the ffmpeg-rendered "
        "pixels.",
        pic.t, pic.width, pic.height, when);
}

}  // namespace tools

FrameServices default_frame_services() {
    FrameServices s;
    s.editor_open = default_dispatch_services().editor_open;
    s.ask_page = [](const std::string& tool, const Json& args, int secs) {
        std::lock_guard lock(ui_editor_lock());
        return call_editor(tool, args, std::chrono::seconds(secs));
    };
    s.ffmpeg = [] { return media_io::find_ffmpeg(); };
    s.last_export = [] { return app::last_export(); };
    s.duration = [](const std::string& path) -> std::optional<double> {
        const auto ffmpeg = media_io::find_ffmpeg();
        if (!ffmpeg) return std::nullopt;
        const auto facts = media_io::media_facts(*ffmpeg, path);
        return facts ? facts->duration_seconds() : std::nullopt;
    };
    s.editor_window = []() -> std::optional<FrameServices::EditorWindow> {
        auto* shell = app::event_shell();
        if (!shell) return std::nullopt;
        const auto state = shell->window("zoom-export");
        if (!state) return std::nullopt;
        return FrameServices::EditorWindow{state->client_x, state->client_y, state->visible, state->minimized,
                                           state->width, state->height};
    };
    s.point_on_editor = [](int x, int y) {
        auto* shell = app::event_shell();
        const unsigned long editor = shell ? shell->native_window_id("zoom-export") : 0;
        // A shell without native windows shows nothing to cover.
        return editor == 0 || platform::window_at_point(x, y) == editor;
    };
    s.raise_editor = [] {
        if (auto* shell = app::event_shell()) (void)shell->focus_window("zoom-export");
    };
    s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    s.grab_screen = [](platform::ScreenRect area) -> Result<platform::BgraFrame> {
        auto grabber = platform::ScreenGrabber::open(area);
        if (!grabber) return std::unexpected(grabber.error());
        platform::BgraFrame frame;
        if (auto grabbed = (*grabber)->grab(frame); !grabbed) return std::unexpected(grabbed.error());
        return frame;
    };
    return s;
}

int frame_max_width(const Json& args, int fallback) {
    const double w = number_or(args, "maxWidth", fallback);
    return static_cast<int>(std::clamp(w, 160.0, 1920.0));
}

std::optional<std::pair<int, int>> jpeg_frame_size(std::string_view j) {
    if (j.size() < 12) return std::nullopt;
    auto u16 = [&](std::size_t at) {
        return (static_cast<int>(static_cast<unsigned char>(j[at])) << 8) | static_cast<unsigned char>(j[at + 1]);
    };
    std::size_t i = 2;
    while (i + 9 < j.size()) {
        if (static_cast<unsigned char>(j[i]) != 0xFF) {
            ++i;
            continue;
        }
        const auto marker = static_cast<unsigned char>(j[i + 1]);
        if (marker == 0xC0 || marker == 0xC2) return std::pair{u16(i + 7), u16(i + 5)};
        const int length = u16(i + 2);
        i += 2 + static_cast<std::size_t>(length < 3 ? 2 : length);
    }
    return std::nullopt;
}

Result<FramePicture> grab_video_frame(const FrameServices& s, const std::string& path, double t, int width,
                                      std::string_view what) {
    const auto ffmpeg = s.ffmpeg ? s.ffmpeg() : std::nullopt;
    if (!ffmpeg) return fail_text("ffmpeg not found");
    // The page names the file: only an existing local file is opened, and through FFmpeg's
    // file protocol, so no text can make it fetch a URL or read another kind of input.
    std::error_code ec;
    const fs::path local = fs::absolute(fs::path(path), ec);
    if (ec || !fs::is_regular_file(local, ec)) return fail("not a local video file: {}", path);
    platform::Command cmd(*ffmpeg, {"-v", "error", "-ss", fmt::format("{:.3f}", t), "-i", "file:" + local.string(),
                                    "-frames:v", "1", "-vf", fmt::format("scale={}:-2", width), "-f", "image2",
                                    "-c:v", "mjpeg", "-q:v", "5", "pipe:1"});
    cmd.stdin_mode = platform::Stdio::Null;
    platform::WaitOptions wait;
    wait.timeout = s.timeout;
    auto out = platform::run_to_completion(std::move(cmd), wait);
    if (!out) return fail("failed to run ffmpeg: {}", out.error().message);
    if (out->timed_out) {
        return fail("ffmpeg could not decode a frame at t={:.2f}s: no frame within {:g}s", t,
                    std::chrono::duration<double>(s.timeout).count());
    }
    if (!out->status.success() || out->stdout_bytes.empty()) {
        // No frame that late: the time is past the video's end (its last frame starts
        // a moment before the end).
        if (const auto length = s.duration ? s.duration(local.string()) : std::nullopt; length && t >= *length - 0.1)
            return fail("t={:.2f}s is past the end of {} ({:.2f}s).", t, what, *length);
        std::string line = media_io::ffmpeg_failure_cause(out->stderr_text());
        if (line.empty()) line = "unknown error";
        return fail("ffmpeg could not decode a frame at t={:.2f}s: {}", t, line);
    }
    FramePicture picture;
    const auto size = jpeg_frame_size(out->stdout_bytes);
    picture.width = size ? size->first : width;
    picture.height = size ? size->second : 0;
    picture.jpeg = std::move(out->stdout_bytes);
    picture.t = t;
    return picture;
}

Result<FramePicture> grab_tool_frame(const FrameServices& s, const std::string& name, const Json& args) {
    const ToolRow* row = find_tool_row(name);
    if (!row || !row->grab) return fail("{} takes no picture", name);
    return row->grab(s, args);
}

}  // namespace velkaro::mcp
