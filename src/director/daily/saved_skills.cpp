// Saving a skill's description and steps in a folder of its own, and its command.
#include "director/daily/saved_skills.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "director/daily/day_events.h"
#include "director/daily/daily_store.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "media_io/ffmpeg_child.h"
#include "platform/paths.h"
#include "util/text.h"

namespace velkaro::daily {

namespace fs = std::filesystem;

std::string skill_name_of(std::string_view name, std::string_view markdown) {
    std::size_t pos = 0;
    while (pos < markdown.size()) {
        std::size_t nl = markdown.find('\n', pos);
        std::string_view line = markdown.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? markdown.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("## ")) break;
        if (!line.starts_with("name:")) continue;
        std::string_view candidate = trim_unicode_white(line.substr(5));
        bool ascii = std::all_of(candidate.begin(), candidate.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!candidate.empty() && ascii) return std::string(candidate);
        break;
    }
    return std::string(name);
}

namespace {
Result<void> write_whole(const fs::path& p, std::string_view bytes, std::string_view what) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.flush();
    if (!out) return fail("{} could not be written: {}", what, std::strerror(errno));
    return {};
}
}  // namespace

Result<fs::path> save_skill(const fs::path& profile, std::string_view name, std::string_view markdown,
                            const std::vector<std::string>& steps) {
    fs::path folder = profile / ".velkaro" / "skills" / sanitize_file_name(skill_name_of(name, markdown));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("the folder could not be made: {}", ec.message());
    if (auto w = write_whole(folder / "SKILL.md", markdown, "SKILL.md"); !w) return std::unexpected(w.error());
    std::string joined;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i) joined += '\n';
        joined += steps[i];
    }
    if (auto w = write_whole(folder / "steps.txt", joined, "steps.txt"); !w) return std::unexpected(w.error());
    daily_log()->info("[Daily] skill saved {}", media_io::path_text(folder));
    return folder;
}

Result<void> register_skill_commands() {
    return app::register_command(
        {cmd::daily_save_skill, app::CommandKind::Sync, [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto name = app::arg<std::string>(ctx, args, "name");
             if (!name) return std::unexpected(name.error());
             auto markdown = app::arg<std::string>(ctx, args, "markdown");
             if (!markdown) return std::unexpected(markdown.error());
             auto steps = app::arg<std::vector<std::string>>(ctx, args, "steps");
             if (!steps) return std::unexpected(steps.error());
             fs::path home = platform::home_dir();
             if (home.empty()) return fail_text("no home folder found");
             auto folder = save_skill(home, *name, *markdown, *steps);
             if (!folder) return std::unexpected(folder.error());
             return Json(media_io::path_text(*folder));
         }});
}

}  // namespace velkaro::daily
