// Running the voicing's FFmpeg steps with their limits.
#include "director/beats/voicing.h"

#include <chrono>

#include "media_io/ffmpeg_child.h"
#include "util/text.h"

namespace velkaro::director {
namespace {
constexpr std::chrono::minutes kHiddenRunLimit{10};
}

Result<platform::ProcessOutput> run_ffmpeg_limited(platform::Command command, std::chrono::milliseconds limit) {
    command.stdin_mode = platform::Stdio::Null;
    auto out = platform::run_to_completion(std::move(command), {.timeout = limit});
    if (!out) return fail("ffmpeg spawn: {}", out.error().message);
    if (out->timed_out) return fail_text("ffmpeg timed out");
    return out;
}

Result<void> run_ffmpeg_hidden(std::string_view ffmpeg, const std::vector<std::string>& args) {
    auto out = run_ffmpeg_limited(platform::Command{std::string(ffmpeg), args}, kHiddenRunLimit);
    if (!out) return std::unexpected(out.error());
    if (out->status.success()) return {};
    std::string_view err = out->stderr_bytes;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.remove_suffix(1);
    if (err.empty()) return fail_text("ffmpeg failed");
    auto nl = err.find_last_of('\n');
    std::string_view last = nl == std::string_view::npos ? err : err.substr(nl + 1);
    if (last.ends_with('\r')) last.remove_suffix(1);
    return fail_text(decode_utf8_lossy(last));
}

}  // namespace velkaro::director
