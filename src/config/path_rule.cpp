#include "config/path_rule.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include <sys/stat.h>

namespace velkaro::config {
namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mu;
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    std::vector<fs::path> project_folders;  // project files may be written here (not below)
    std::function<std::vector<fs::path>()> program_folders;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Whether `inner` is `root` or lies below it, comparing whole components.
bool inside(const fs::path& inner, const fs::path& root) {
    auto i = inner.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++i) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (i == inner.end() || *i != *r) return false;
    }
    return true;
}

// The real location of an existing folder, or nothing.
std::optional<fs::path> real_folder(const fs::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return std::nullopt;
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real, ec)) return std::nullopt;
    return real;
}

struct Snapshot {
    std::vector<fs::path> files;    // as chosen, lexically normal
    std::vector<fs::path> folders;  // as given, lexically normal (chosen and the program's)
    std::vector<fs::path> project_folders;
};

Snapshot snapshot() {
    Registry& r = registry();
    std::function<std::vector<fs::path>()> provider;
    Snapshot s;
    {
        std::lock_guard lock(r.mu);
        s.files = r.files;
        s.folders = r.folders;
        s.project_folders = r.project_folders;
        provider = r.program_folders;
    }
    if (provider) {
        for (auto& f : provider())
            if (!f.empty()) s.folders.push_back(f.lexically_normal());
    }
    return s;
}

bool is_link(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Adds an absolute path (lexically normal) to one of the registry's lists, once.
void remember_in(std::vector<fs::path> Registry::*list, const fs::path& path) {
    if (path.empty() || !path.is_absolute()) return;
    Registry& r = registry();
    const fs::path p = path.lexically_normal();
    std::lock_guard lock(r.mu);
    auto& l = r.*list;
    if (std::find(l.begin(), l.end(), p) == l.end()) l.push_back(p);
}

}  // namespace

void remember_chosen_file(const fs::path& file) { remember_in(&Registry::files, file); }

void remember_chosen_folder(const fs::path& folder) { remember_in(&Registry::folders, folder); }

void remember_opened_in_editor(const fs::path& file) {
    if (file.empty() || !file.is_absolute()) return;
    remember_chosen_file(file);
    remember_in(&Registry::project_folders, file.lexically_normal().parent_path());
}

void set_program_folders(std::function<std::vector<fs::path>()> folders) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.program_folders = std::move(folders);
}

void reset_path_rule() {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.files.clear();
    r.folders.clear();
    r.project_folders.clear();
    r.program_folders = nullptr;
}

Result<fs::path> check_page_path(std::string_view text, PathUse use) {
    if (text.empty()) return fail_text("Refused: no path given");
    if (text.find('\0') != std::string_view::npos) return fail_text("Refused: the path holds a NUL byte");
    const fs::path given{std::string(text)};
    if (!given.is_absolute()) return fail("Refused: {} is not an absolute path", text);
    for (const auto& part : given)
        if (part == "..") return fail("Refused: {} goes up a folder with \"..\"", text);
    const fs::path p = given.lexically_normal();
    if (p.filename().empty()) return fail("Refused: {} names a folder, not a file", text);
    const Snapshot allowed = snapshot();

    // A file the person chose is the person's to use, wherever it is.
    if (std::find(allowed.files.begin(), allowed.files.end(), p) != allowed.files.end()) {
        if (use == PathUse::Write && is_link(p)) return fail("Refused: {} is a symbolic link", text);
        return p;
    }

    std::vector<fs::path> roots;
    for (const auto& f : allowed.folders)
        if (auto real = real_folder(f)) roots.push_back(*real);
    auto in_roots = [&](const fs::path& real) {
        return std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) { return inside(real, r); });
    };
    const bool named_inside = std::any_of(allowed.folders.begin(), allowed.folders.end(),
                                          [&](const fs::path& f) { return inside(p, f); }) ||
                              in_roots(p);
    const std::string_view outside =
        "is outside the folders this program may use (its data, the recordings, files and folders chosen in a dialog)";

    std::error_code ec;
    const fs::path parent = fs::canonical(p.parent_path(), ec);
    if (ec) {
        if (!named_inside) return fail("Refused: {} {}", text, outside);
        return fail("Refused: {}: the folder {} does not exist", text, p.parent_path().string());
    }
    fs::path real = parent / p.filename();
    if (is_link(real)) {
        if (use == PathUse::Write) return fail("Refused: {} is a symbolic link", text);
        real = fs::canonical(real, ec);
        if (ec) return fail("Refused: {} is a broken symbolic link", text);
    }
    // The person chose this very file, reached through another spelling of its folder.
    for (const auto& f : allowed.files) {
        std::error_code fec;
        const fs::path chosen_parent = fs::canonical(f.parent_path(), fec);
        if (!fec && chosen_parent / f.filename() == parent / p.filename())
            return real;
    }
    if (in_roots(real)) return real;
    // A project file beside a recording the editor opened (that folder itself, not below it).
    if (p.extension() == ".velkaro" && real.parent_path() == parent) {
        for (const auto& f : allowed.project_folders) {
            std::error_code fec;
            if (fs::canonical(f, fec) == parent && !fec) return real;
        }
    }
    if (named_inside) return fail("Refused: {} leads outside the program's folders through a symbolic link", text);
    return fail("Refused: {} {}", text, outside);
}

}  // namespace velkaro::config
