// The pages' small file commands: existence, text heads, deletion, re-export replacement,
// pasted pictures and subtitle files.
#include "app/file_commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "app/editor_handover.h"
#include "app/project_files.h"
#include "app/shell_commands.h"
#include "config/path_rule.h"
#include "kernel/app_state.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "platform/fd_io.h"
#include "util/log.h"
#include "util/task_runtime.h"
#include "util/text.h"
#include "util/user_file.h"

namespace velkaro::app {
namespace fs = std::filesystem;

namespace {

auto files_log() { return log_for("app"); }

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

constexpr std::array<std::string_view, 3> kSubtitleExtensions{"srt", "vtt", "txt"};
constexpr std::array<std::string_view, 1> kMp4{"mp4"};

// The file name without its extension (extension rule of the path guards).
std::string file_stem(std::string_view path) {
    const fs::path p{std::string(path)};
    std::string name = p.filename().string();
    if (path_extension(path)) name.erase(name.rfind('.'));
    return name;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::size_t count_code_points(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

void erase_all(std::string& text, std::string_view needle) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
        out.append(text, from, at - from);
        from = at + needle.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::vector<bool> paths_exist(const std::vector<std::string>& paths) {
    std::vector<bool> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(!trim_unicode_space(p).empty() && file_exists(p));
    return out;
}

bool file_exists(std::string_view path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::exists(fs::path(std::string(path)), ec) && !ec;
}

Result<std::string> read_text_file_head(std::string_view path, std::uint64_t max_lines) {
    auto real = config::check_page_path(path, config::PathUse::Read);
    if (!real) return std::unexpected(real.error());
    // Never waits on a FIFO; reads no device.
    auto file = open_regular_file(*real);
    if (!file) return fail("Failed to open file: {}", file.error().message);
    const int fd = file->fd.get();
    std::uint64_t taken_bytes = 0;
    std::string result, line;
    std::array<char, 8192> buffer;
    std::uint64_t number = 0;
    bool done = max_lines == 0;
    // Takes one finished line; false once reading must stop.
    auto take = [&](std::string& l) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (number >= max_lines || !is_valid_utf8(l)) return false;
        result += l;
        result += '\n';
        ++number;
        return number < max_lines;
    };
    while (!done) {
        // A head reads a head: a file without line ends (or a huge sparse one) stops here.
        if (taken_bytes >= kMaxHeadBytes) break;
        const ssize_t n = ::read(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), kMaxHeadBytes - taken_bytes));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0 && !line.empty()) (void)take(line);
            break;
        }
        taken_bytes += static_cast<std::uint64_t>(n);
        for (ssize_t i = 0; i < n && !done; ++i) {
            if (buffer[i] == '\n') {
                done = !take(line);
                line.clear();
            } else {
                line.push_back(buffer[i]);
            }
        }
    }
    return result;
}

Result<std::string> replace_file(std::string_view from, std::string_view to) {
    const fs::path src{std::string(from)}, dst{std::string(to)};
    auto is_mp4 = [](std::string_view p) { return extension_allowed(p, kMp4); };
    if (!src.is_absolute() || !dst.is_absolute() || !is_mp4(from) || !is_mp4(to))
        return fail("replace_file: only .mp4 files given by absolute paths are moved ({} → {})", from, to);
    const std::string from_stem = file_stem(from), to_stem = file_stem(to);
    bool naming_ok = from_stem.size() > to_stem.size() + 1 && from_stem.starts_with(to_stem) &&
                     from_stem[to_stem.size()] == '_' && all_digits(std::string_view(from_stem).substr(to_stem.size() + 1));
    if (naming_ok) {
        std::error_code e1, e2;
        const auto a = fs::canonical(src.parent_path(), e1);
        const auto b = fs::canonical(dst.parent_path(), e2);
        naming_ok = !e1 && !e2 && a == b;
    }
    if (!naming_ok) return fail("replace_file: only <name>_<n>.mp4 → <name>.mp4 in one folder is taken ({} → {})", from, to);
    for (std::string_view p : {from, to})
        if (auto allowed = config::check_page_path(p, config::PathUse::Write); !allowed) return std::unexpected(allowed.error());
    std::error_code ec;
    // The source itself must be a file (a link is not moved in its place).
    if (!fs::is_regular_file(fs::symlink_status(src, ec))) return fail("replace_file: the file to move is not there: {}", from);
    if (::rename(src.c_str(), dst.c_str()) != 0) {
        const std::string rename_error = sys_error(errno);
        std::error_code copy_error;
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing, copy_error);
        if (copy_error)
            return fail("replace_file: the rename failed ({}) and so did the copy ({}); a player may have the file open", rename_error,
                        copy_error.message());
        std::error_code ignored;
        fs::remove(src, ignored);
    }
    return std::string(to);
}

Result<std::string> write_graphic_temp(std::string_view b64) {
    constexpr std::string_view kPrefix = "data:image/png;base64,";
    if (b64.starts_with(kPrefix)) b64.remove_prefix(kPrefix.size());
    if (b64.size() > kMaxGraphicBase64) return fail("graphic too large: {} bytes of Base64 (at most {})", b64.size(), kMaxGraphicBase64);
    auto bytes = base64_decode(b64);
    if (!bytes) return std::unexpected(bytes.error());
    const fs::path folder = fs::temp_directory_path();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A new file: the next nanosecond value when the name is taken.
    for (int attempt = 0; attempt < 1000; ++attempt, ++ns) {
        const fs::path target = folder / fmt::format("velkaro_graphic_{}.png", ns);
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail_text(sys_error(errno));
        }
        if (auto w = platform::write_all(fd, bytes->data(), bytes->size()); !w) {
            ::close(fd);
            ::unlink(target.c_str());
            return fail_text(w.error().message);
        }
        if (::close(fd) != 0) {
            const int err = errno;
            ::unlink(target.c_str());
            return fail_text(sys_error(err));
        }
        // The page shows the picture and deletes it later by this path: the file is the
        // page's to read and delete, like one the person chose.
        config::remember_chosen_file(target);
        return target.string();
    }
    return fail_text(sys_error(EEXIST));
}

Result<std::string> read_subtitle_file(std::string_view path) {
    if (!extension_allowed(path, kSubtitleExtensions)) return fail_text("unsupported subtitle file type (expect .srt/.vtt)");
    auto real = config::check_page_path(path, config::PathUse::Read);
    if (!real) return std::unexpected(real.error());
    auto read = read_regular_file(*real, kMaxSubtitleBytes, "subtitle file");
    if (!read) return fail("Failed to read subtitles: {}", read.error().message);
    const std::string& bytes = *read;
    std::string text = decode_utf8_lossy(bytes);
    const std::size_t r = count_occurrences(text, "\xEF\xBF\xBD");
    const std::size_t n = count_code_points(text);
    if (r > 3 && n < 50 * r)
        return fail_text("The subtitle file is not UTF-8 text: save it as UTF-8 in a text editor, then import it again");
    erase_all(text, "\xEF\xBB\xBF");
    return text;
}

Result<void> save_subtitle_file(std::string_view path, std::string_view data) {
    auto target = resolve_write_path(path, kSubtitleExtensions);
    if (!target) return std::unexpected(target.error());
    if (auto written = replace_file_contents(*target, data); !written)
        return fail("Failed to save subtitles: {}", written.error().message);
    files_log()->info("[Subtitles] Saved subtitle file to: {}", target->string());
    return {};
}

void register_file_commands() {
    auto null_reply = [](Result<void> r) -> Result<Json> {
        if (!r) return std::unexpected(r.error());
        return nullptr;
    };
    auto string_reply = [](Result<std::string> r) -> Result<Json> {
        if (!r) return std::unexpected(r.error());
        return Json(std::move(*r));
    };
    (void)register_command({cmd::paths_exist, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto paths = arg<std::vector<std::string>>(ctx, args, "paths");
                                if (!paths) return std::unexpected(paths.error());
                                return run_guarded("paths_exist join failed: ", [&]() -> Result<Json> {
                                    Json out = Json::array();
                                    for (bool b : paths_exist(*paths)) out.push_back(b);
                                    return out;
                                });
                            }});
    (void)register_command({cmd::file_exists, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                return Json(file_exists(*path));
                            }});
    (void)register_command({cmd::read_text_file_head, CommandKind::Sync,
                            [string_reply](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                auto max_lines = arg<std::uint64_t>(ctx, args, "maxLines");
                                if (!max_lines) return std::unexpected(max_lines.error());
                                return string_reply(read_text_file_head(*path, *max_lines));
                            }});
    (void)register_command({cmd::delete_file, CommandKind::Sync,
                            [null_reply](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                return null_reply(delete_managed_file(*path));
                            }});
    (void)register_command({cmd::replace_file, CommandKind::Async,
                            [string_reply](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto from = arg<std::string>(ctx, args, "from");
                                if (!from) return std::unexpected(from.error());
                                auto to = arg<std::string>(ctx, args, "to");
                                if (!to) return std::unexpected(to.error());
                                return string_reply(replace_file(*from, *to));
                            }});
    (void)register_command({cmd::save_graphic_temp, CommandKind::Sync,
                            [string_reply](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto data = arg<std::string>(ctx, args, "b64Data");
                                if (!data) return std::unexpected(data.error());
                                return string_reply(write_graphic_temp(*data));
                            }});
    (void)register_command({cmd::custom_models_changed, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto payload = arg<Json>(ctx, args, "payload");
                                if (!payload) return std::unexpected(payload.error());
                                return nullptr;
                            }});
    (void)register_command({cmd::ui_log, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto msg = arg<std::string>(ctx, args, "msg");
                                if (!msg) return std::unexpected(msg.error());
                                files_log()->info("[UI] {}", redact_secrets(*msg));
                                return nullptr;
                            }});
    (void)register_command({cmd::read_subtitle_file, CommandKind::Blocking,
                            [string_reply](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                return run_guarded("read task join failed: ",
                                                          [&] { return string_reply(read_subtitle_file(*path)); });
                            }});
    (void)register_command({cmd::save_subtitle_file, CommandKind::Sync,
                            [null_reply](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                auto data = arg<std::string>(ctx, args, "data");
                                if (!data) return std::unexpected(data.error());
                                return null_reply(save_subtitle_file(*path, *data));
                            }});
}

}  // namespace velkaro::app
