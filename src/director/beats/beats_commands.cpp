#include "director/beats/beats_commands.h"

#include "director/beats/beats.h"
#include "kernel/commands.h"
#include "media_io/ffmpeg_args.h"

namespace velkaro::director {
namespace {

Result<Json> beat_extract_command(const app::CommandContext& ctx, const Json& args) {
    auto video = app::arg<std::string>(ctx, args, "videoPath");
    if (!video) return std::unexpected(video.error());
    // A path from the page: only an existing regular local file is read or written beside.
    if (auto checked = media_io::checked_media_path(*video); !checked) return std::unexpected(checked.error());
    return load_or_extract_beats(*video);
}

}  // namespace

Result<void> register_beats_commands() {
    const std::vector<app::Command> commands = {
        {"beat_extract", app::CommandKind::Blocking, &beat_extract_command},
    };
    for (const auto& c : commands)
        if (auto r = app::register_command(c); !r) return r;
    return {};
}

}  // namespace velkaro::director
