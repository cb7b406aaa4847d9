// The frames of a cursor file as PNG data URLs, and frames taken from a video for the
// cursor editor.
#include "cursor/cursor_frames.h"

#include <cmath>
#include <limits>

#include "cursor/scheme_store.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/image_codec.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::cursor {

Result<Json> encode_cursor_frame(const media_io::CursorFrame& frame) {
    const std::uint64_t need = static_cast<std::uint64_t>(frame.width) * frame.height * 4;
    if (frame.pixels.size() < need) return fail_text("Invalid cursor RGBA buffer");
    media_io::RgbaImage img;
    img.width = frame.width;
    img.height = frame.height;
    img.pixels.assign(frame.pixels.begin(), frame.pixels.begin() + static_cast<std::ptrdiff_t>(need));
    auto png = media_io::encode_png(img);
    if (!png) return std::unexpected(png.error());
    Json j = Json::object();
    j["url"] = data_url_png(*png);
    j["delay"] = static_cast<std::uint32_t>(frame.delay * 1000u / 60u);
    j["hotspot_x"] = frame.hotspot_x;
    j["hotspot_y"] = frame.hotspot_y;
    j["width"] = frame.width;
    j["height"] = frame.height;
    return j;
}

Result<Json> get_cursor_frames(const Json& payload) {
    if (!payload.is_string() || payload.get_ref<const std::string&>().empty()) return fail_text("Empty cursor path");
    const fs::path path = payload.get<std::string>();
    Json frames = Json::array();
    if (auto decoded = media_io::load_cursor_frames(path); decoded && !decoded->empty()) {
        for (const auto& f : *decoded) {
            auto one = encode_cursor_frame(f);
            if (!one) return std::unexpected(one.error());
            frames.push_back(std::move(*one));
        }
        return Json{{"frames", frames}};
    }
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    std::uint32_t hx = 0, hy = 0;
    if (bytes->size() >= 15 && (*bytes)[0] == 0 && (*bytes)[1] == 0 && (*bytes)[2] == 2 && (*bytes)[3] == 0) {
        hx = static_cast<std::uint32_t>((*bytes)[10] | ((*bytes)[11] << 8));
        hy = static_cast<std::uint32_t>((*bytes)[12] | ((*bytes)[13] << 8));
        (*bytes)[2] = 1;
    }
    auto img = media_io::decode_image(*bytes);
    if (!img) return fail_text("decode error: the file is not a picture this program can read");
    media_io::CursorFrame f;
    f.pixels = std::move(img->pixels);
    f.width = img->width;
    f.height = img->height;
    f.hotspot_x = hx;
    f.hotspot_y = hy;
    auto one = encode_cursor_frame(f);
    if (!one) return std::unexpected(one.error());
    frames.push_back(std::move(*one));
    return Json{{"frames", frames}};
}

Result<Json> extract_video_frames(const Json& payload) {
    std::string path;
    std::optional<float> requested;
    if (payload.is_array()) {
        if (!payload.empty() && payload[0].is_string()) path = payload[0].get<std::string>();
        if (payload.size() > 1 && payload[1].is_number()) requested = payload[1].get<float>();
    } else if (payload.is_string()) {
        path = payload.get<std::string>();
    } else {
        return fail_text("Invalid payload for extract_video_frames");
    }
    auto log = log_for("cmd_cursor");
    log->info("[Scheme] extract_video_frames: video_path={}, target_fps={}", path,
              requested ? fmt::format("{}", *requested) : std::string("None"));
    auto input = media_io::ffmpeg_input_arg(path);
    if (!input) return std::unexpected(input.error());
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("FFmpeg not found. Please install FFmpeg and add it to PATH.");
    log->info("[Scheme] FFmpeg found at: {}", *ffmpeg);
    const float fps = requested.value_or(10.0f);
    if (!(fps > 0.0f) || fps > kMaxExtractFps) return fail("Frame rate must be above 0 and at most {}", kMaxExtractFps);
    const fs::path folder = fs::temp_directory_path() / temp_file_name("frames");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("{} (os error {})", ec.message(), ec.value());
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(dir, e);
        }
    } cleanup{folder};
    const std::string filter = fmt::format("fps={},scale=720:-1:flags=lanczos", fps);
    log->info("[Scheme] FFmpeg extracting with filter: {}", filter);
    // One frame more than handed out tells that the video has more.
    auto out = media_io::run_captured(*ffmpeg,
                                      {"-nostdin", "-i", *input, "-vf", filter, "-frames:v",
                                       std::to_string(kMaxExtractedFrames + 1), "-y", (folder / "frame_%04d.png").string()},
                                      std::chrono::seconds(120), "extract_frames");
    if (!out) return fail_text("FFmpeg execution failed: it could not start or ran past 120 s");
    if (out->exit_code != 0) return fail("FFmpeg error: {}", media_io::ffmpeg_failure_cause(out->stderr_text()));
    Json frames = Json::array();
    for (std::uint32_t n = 1;; ++n) {
        const fs::path f = folder / fmt::format("frame_{:04}.png", n);
        if (!fs::exists(f, ec)) break;
        if (n > kMaxExtractedFrames) {
            return fail("The video gives more than {} frames at {} fps; choose a lower rate or a shorter video", kMaxExtractedFrames, fps);
        }
        auto bytes = read_file(f);
        if (!bytes) return std::unexpected(bytes.error());
        Json frame = Json::object();
        frame["dataUrl"] = data_url_png(*bytes);
        frame["index"] = n;
        frames.push_back(std::move(frame));
        fs::remove(f, ec);
    }
    const float delay = std::round(1000.0f / fps);
    const std::size_t count = frames.size();
    log->info("[Scheme] Extracted {} frames from video at {}fps", count, fps);
    Json reply = Json::object();
    reply["frames"] = std::move(frames);
    reply["fps"] = static_cast<double>(fps);
    reply["delayMs"] = static_cast<std::uint32_t>(delay);
    reply["count"] = count;
    return reply;
}

}  // namespace velkaro::cursor
