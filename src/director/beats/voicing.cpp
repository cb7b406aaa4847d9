#include "director/beats/voicing.h"

#include <chrono>

#include "media_io/ffmpeg_child.h"
#include "util/text.h"

namespace velkaro::director {
namespace {
constexpr std::chrono::minutes kHiddenRunLimit{10};
}

Result<void> run_ffmpeg_hidden(std::string_view ffmpeg, const std::vector<std::string>& args) {
    platform::Command cmd{std::string(ffmpeg), args};
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Pipe;
    media_io::clear_probe_timed_out();
    auto out = media_io::run_command_timed(std::move(cmd), kHiddenRunLimit, "voicing");
    if (!out) {
        if (media_io::probe_timed_out()) return fail_text("ffmpeg timed out");
        return fail("ffmpeg spawn: cannot start {}", ffmpeg);
    }
    if (out->exit_code == 0) return {};
    std::string_view err = out->stderr_bytes;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.remove_suffix(1);
    if (err.empty()) return fail_text("ffmpeg failed");
    auto nl = err.find_last_of('\n');
    std::string_view last = nl == std::string_view::npos ? err : err.substr(nl + 1);
    if (last.ends_with('\r')) last.remove_suffix(1);
    return fail_text(decode_utf8_lossy(last));
}

}  // namespace velkaro::director
