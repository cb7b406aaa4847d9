// Writing the projects features save on their own, never over a file the user owns, with
// numbered names when the place is taken.
#include "settings/auto_project.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/data_url.h"
#include "util/folder_handle.h"
#include "util/json.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::settings {
namespace fs = std::filesystem;

namespace {

auto project_log() { return log_for("auto_project"); }

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes the text to a new temporary file (created exclusively) in `folder`; returns its name.
Result<std::string> write_temp(const FolderHandle& folder, std::string_view text) {
    const std::string tmp = temp_file_name("autoproject", ".tmp");
    if (auto w = write_new_file(folder, tmp, text); !w) return std::unexpected(w.error());
    return tmp;
}

}  // namespace

std::string normalize_project_path(std::string_view path) {
    std::string s = decode_utf8_lossy(path);
    for (auto& c : s) {
        if (c == '/') c = '\\';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (s.starts_with("\\\\?\\")) s.erase(0, 4);
    return s;
}

bool may_replace_auto_project(const std::optional<std::string>& protected_path, const fs::path& candidate) {
    std::error_code ec;
    const auto st = fs::symlink_status(candidate, ec);
    if (!fs::exists(st)) return true;  // nothing there (or nothing that can be looked up)
    // A link or anything but a regular file is never replaced.
    if (!fs::is_regular_file(st)) return false;
    std::ifstream in(candidate, std::ios::binary);
    if (!in) return false;
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return false;
    auto doc = parse_project_text(text);
    if (!doc || !doc->is_object()) return false;
    auto it = doc->find("autoSavedBy");
    if (it == doc->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
    if (!protected_path) return true;
    return normalize_project_path(*protected_path) != normalize_project_path(candidate.string());
}

fs::path numbered_project_name(const fs::path& requested, long long n) {
    const std::string name = requested.filename().string();
    const auto dot = name.rfind('.');
    std::string stem = name, ext = "velkaro";
    if (dot != std::string::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    return requested.parent_path() / fmt::format("{}-{}.{}", stem, n, ext);
}

Result<std::string> save_auto_project(const fs::path& requested, std::string_view text, std::string_view tag,
                                      const std::optional<std::string>& protected_path) {
    auto parsed = parse_project_text(text);
    if (!parsed) {
        std::string_view why = parsed.error().message;
        if (why.starts_with("invalid JSON: ")) why.remove_prefix(14);
        return fail("project data is not JSON: {}", why);
    }
    Json doc = std::move(*parsed);
    if (!doc.is_object()) return fail_text("project data is not a JSON object");
    doc["autoSavedBy"] = std::string(tag);
    auto rendered = dump_json(doc, 2);
    if (!rendered) return fail("Failed to save project: {}", rendered.error().message);

    fs::path folder_path = requested.parent_path();
    if (folder_path.empty()) folder_path = ".";
    // The folder (a real path) is held from here on, reached with no link on its way: the
    // temporary file, its placing and its removal all happen in it.
    auto folder = FolderHandle::open(fs::absolute(folder_path));
    if (!folder) return fail("Failed to save project: {}", folder.error().message);
    auto made = write_temp(*folder, *rendered);
    // Said of the file being saved, with the system's cause (the last part of the text):
    // the temporary file is the program's own business.
    if (!made) {
        const std::string& why = made.error().message;
        const auto colon = why.rfind(": ");
        return fail("Failed to save project: cannot write {}: {}", requested.string(), colon == std::string::npos ? why : why.substr(colon + 2));
    }
    const std::string* tmp = &*made;
    const int at = folder->fd();

    // Places a finished temporary file at `target`: a new name is taken only if nobody
    // created it meanwhile (link fails on an existing name), an automatic save is replaced.
    enum class Placed { Done, Taken, Failed };
    std::string failure;
    auto place = [&](const fs::path& target, bool check) -> Placed {
        const std::string name = target.filename().string();
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (::linkat(at, tmp->c_str(), at, name.c_str(), 0) == 0) {
                ::unlinkat(at, tmp->c_str(), 0);
                return Placed::Done;
            }
            if (errno != EEXIST) {
                failure = sys_error(errno);
                return Placed::Failed;
            }
        }
        if (check && may_replace_auto_project(protected_path, target)) {
            if (::renameat(at, tmp->c_str(), at, name.c_str()) == 0) return Placed::Done;
            failure = sys_error(errno);
            return Placed::Failed;
        }
        return Placed::Taken;
    };

    std::optional<fs::path> written;
    for (long long n = 1; n <= 999 && !written; ++n) {
        const fs::path candidate = n == 1 ? requested : numbered_project_name(requested, n);
        switch (place(candidate, true)) {
            case Placed::Done: written = candidate; break;
            case Placed::Failed:
                ::unlinkat(at, tmp->c_str(), 0);
                return fail("Failed to save project: {}", failure);
            case Placed::Taken: break;
        }
    }
    if (!written) {
        // Every numbered name is taken: the current second, and only if that name is free.
        const auto secs =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        const fs::path candidate = numbered_project_name(requested, secs);
        const auto placed = place(candidate, false);
        if (placed != Placed::Done) {
            ::unlinkat(at, tmp->c_str(), 0);
            return fail("Failed to save project: {}",
                        placed == Placed::Failed ? failure : fmt::format("{} already exists", candidate.string()));
        }
        written = candidate;
    }
    if (*written != requested)
        project_log()->info("[Project] {} is the user's project — auto-saved beside it instead: {}",
                            requested.string(), written->string());
    return written->string();
}

}  // namespace velkaro::settings
