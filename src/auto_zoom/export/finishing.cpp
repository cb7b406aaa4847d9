#include "auto_zoom/export/finishing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "auto_zoom/export/export_records.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "util/log.h"
#include "util/temp_name.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {
auto logger() { return log_for("auto_zoom::export"); }
std::mutex g_hook_mu;
std::function<void(const std::string&)> g_hook;

void move_over(const std::string& from, const std::string& to) {
    if (from == to) return;
    std::error_code ec;
    fs::rename(from, to, ec);
}
}  // namespace

void final_scale_pass(const std::string& ffmpeg, const std::string& input_path, const std::string& output_path,
                      bool enabled, std::uint32_t max_height) {
    if (enabled && max_height != 0) {
        platform::WaitOptions o;
        o.timeout = media_io::kProbeTimeout;
        auto in = media_io::ffmpeg_input_arg(input_path);
        auto probe = in ? platform::run_to_completion(
                              platform::Command(media_io::ffprobe_path_for(ffmpeg),
                                                {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=height",
                                                 "-of", "default=nk=1:nw=1", *in}),
                              o)
                        : Result<platform::ProcessOutput>(std::unexpected(in.error()));
        if (probe) {
            std::string text = probe->stdout_text();
            text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }), text.end());
            auto h = parse_plain_unsigned(text);
            if (h && *h <= 0xFFFFFFFFu && *h > max_height && input_path != output_path) {
                logger()->info("[AutoZoom] 无 FX 段 → 收尾缩放 {}p → {}p(清晰度设置不再被无 FX 路径绕过)", *h, max_height);
                std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-i", *in, "-vf",
                                                 fmt::format("scale=-2:{}", max_height & ~1u)};
                for (auto& a : export_encoder_args(detect_video_encoder(ffmpeg))) args.push_back(a);
                args.insert(args.end(), {"-c:a", "copy", "-movflags", "+faststart", "file:" + fs::absolute(output_path).string()});
                o.timeout = std::chrono::hours(6);
                auto r = platform::run_to_completion(platform::Command(ffmpeg, args), o);
                if (r && r->status.success()) {
                    std::error_code ec;
                    fs::remove(input_path, ec);
                    return;
                }
                logger()->warn("[AutoZoom] 收尾缩放失败,退回原分辨率透传");
            }
        }
    }
    move_over(input_path, output_path);
}

void strip_shortest_flag(std::vector<std::string>& args) { std::erase(args, std::string("-shortest")); }

void set_file_manager_hook(std::function<void(const std::string&)> hook) {
    std::lock_guard l(g_hook_mu);
    g_hook = std::move(hook);
}

void select_output_in_explorer(const std::string& path) {
    {
        std::lock_guard l(g_hook_mu);
        if (g_hook) {
            g_hook(path);
            return;
        }
    }
    std::string uri = "file://";
    for (unsigned char c : fs::absolute(path).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') uri += static_cast<char>(c);
        else uri += fmt::format("%{:02X}", c);
    }
    platform::Command show("dbus-send", {"--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
                                         "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                         "array:string:" + uri, "string:"});
    show.stdin_mode = show.stdout_mode = show.stderr_mode = platform::Stdio::Null;
    platform::WaitOptions o;
    o.timeout = std::chrono::seconds(5);
    auto r = platform::run_to_completion(show, o);
    if (r && r->status.success()) {
        logger()->info("[AutoZoom] Opened file manager with file selected: {}", path);
        return;
    }
    platform::Command open("xdg-open", {fs::absolute(path).parent_path().string()});
    open.stdin_mode = open.stdout_mode = open.stderr_mode = platform::Stdio::Null;
    open.die_with_parent = false;
    if (auto child = platform::spawn(open); !child) logger()->warn("[AutoZoom] file manager not available: {}", child.error().message);
}

}  // namespace velkaro::exporting
