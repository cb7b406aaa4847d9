// The registry of chosen files and program folders, and the check of each path a page or
// an agent sends.
#include "config/path_rule.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include "util/atomic_json.h"
#include "util/json.h"
#include "util/text.h"

namespace velkaro::config {
namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mu;
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    std::vector<fs::path> project_folders;  // project files may be written here (not below)
    std::function<std::vector<fs::path>()> program_folders;
    fs::path grant_store;  // the back end's record of each project's chosen files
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
    fs::path grant_store;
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
        s.grant_store = r.grant_store;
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

// The nearest of `folder` and the folders above it that is there, when that one is not a
// folder (a file took its place): what a path below it cannot pass through.
std::optional<fs::path> file_in_place_of_folder(const fs::path& folder) {
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return std::nullopt;
            return at;
        }
        if (at == at.root_path()) break;
    }
    return std::nullopt;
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

void remember_project_recording(const fs::path& project, std::string_view recording) {
    if (project.empty() || !project.is_absolute() || recording.empty()) return;
    const fs::path p = project.lexically_normal();
    {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        if (std::find(r.files.begin(), r.files.end(), p) == r.files.end()) return;  // not the person's choice
    }
    const fs::path video = fs::path(std::string(recording)).lexically_normal();
    if (!video.is_absolute() || video.parent_path() != p.parent_path()) return;
    const std::string ext = ascii_lower(video.extension().string());
    static constexpr std::array<std::string_view, 6> kVideo = {".mp4", ".mkv", ".mov", ".webm", ".avi", ".m4v"};
    if (std::find(kVideo.begin(), kVideo.end(), ext) == kVideo.end()) return;
    remember_opened_in_editor(video);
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
    r.grant_store.clear();
}

namespace {

// Whether `real` (a real path) lies in the back end's own record of grants.
bool in_grant_store(const fs::path& real, const fs::path& store) {
    if (store.empty()) return false;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(store, ec);
    return !ec && inside(real, root);
}

Result<fs::path> check_path_once(std::string_view text, PathUse use, bool& chosen);

// The rule for one path; `chosen` tells whether the answer is a file the person chose.
Result<fs::path> check_path(std::string_view text, PathUse use, bool& chosen) {
    auto checked = check_path_once(text, use, chosen);
    if (!checked) return checked;
    fs::path store;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        store = r.grant_store;
    }
    if (store.empty()) return checked;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(*checked, ec);
    if (in_grant_store(ec ? *checked : real, store) ||
        in_grant_store(fs::path(std::string(text)).lexically_normal(), store))
        return fail("Refused: {} is the program's own record, no page's to use", text);
    return checked;
}

Result<fs::path> check_path_once(std::string_view text, PathUse use, bool& chosen) {
    chosen = false;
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
        chosen = true;
        return p;
    }

    std::vector<fs::path> roots;
    for (const auto& f : allowed.folders)
        if (auto real = real_folder(f); real && !is_system_folder(*real)) roots.push_back(*real);
    auto in_roots = [&](const fs::path& real) {
        return std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) { return inside(real, r); });
    };
    const bool named_inside = std::any_of(allowed.folders.begin(), allowed.folders.end(),
                                          [&](const fs::path& f) { return !is_system_folder(f) && inside(p, f); }) ||
                              in_roots(p);
    const std::string_view outside =
        "is outside the folders this program may use (its data, the recordings, files and folders chosen in a dialog)";

    std::error_code ec;
    // One of the folders itself, not made yet (the recordings folder before the first
    // recording): it may be named, and made by the command that writes into it.
    if (std::find(allowed.folders.begin(), allowed.folders.end(), p) != allowed.folders.end() && !is_system_folder(p) &&
        !fs::exists(fs::symlink_status(p, ec)) && !is_link(p.parent_path()))
        return p;
    const fs::path parent = fs::canonical(p.parent_path(), ec);
    if (ec) {
        if (!named_inside) return fail("Refused: {} {}", text, outside);
        if (auto file = file_in_place_of_folder(p.parent_path()))
            return fail("Refused: {}: {} is a file, not a folder", text, file->string());
        return fail("Refused: {}: the folder {} does not exist", text, p.parent_path().string());
    }
    // A folder of the path that a file has replaced: said as it is (it is no link).
    if (!fs::is_directory(parent, ec) && (named_inside || in_roots(parent.parent_path())))
        return fail("Refused: {}: {} is a file, not a folder", text, p.parent_path().string());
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
        if (!fec && chosen_parent / f.filename() == parent / p.filename()) {
            chosen = true;
            return real;
        }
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

}  // namespace

Result<fs::path> check_page_path(std::string_view text, PathUse use) {
    bool chosen = false;
    return check_path(text, use, chosen);
}

bool is_system_folder(const fs::path& folder) {
    const fs::path p = folder.lexically_normal();
    if (!p.is_absolute()) return false;
    auto part = p.begin();
    ++part;  // the root
    if (part == p.end() || part->empty()) return true;  // "/" itself
    const std::string top = part->string();
    const auto second = std::next(part);
    const bool deeper = second != p.end() && !second->empty();
    // Whether the path lies below /<top>/<name> (not that folder itself).
    const auto below = [&](std::string_view name) {
        return deeper && *second == name && std::next(second) != p.end() && !std::next(second)->empty();
    };
    // Nothing inside these belongs to the person.
    static constexpr std::array<std::string_view, 8> kWhole = {"etc", "proc", "sys", "dev", "usr", "bin", "sbin", "boot"};
    const bool lib = top.starts_with("lib") && (top == "lib" || top == "libx32" ||
                                                std::all_of(top.begin() + 3, top.end(), [](char c) { return c >= '0' && c <= '9'; }));
    if (std::find(kWhole.begin(), kWhole.end(), top) != kWhole.end() || lib) return true;
    // /var holds the system's state; only its shared temp folder and the homes (where
    // /home is a link to /var/home) have room for others.
    if (top == "var") return !below("tmp") && !below("home");
    // /run is the system's but for the drives mounted for each person (/run/media/<user>).
    if (top == "run") return !below("media");
    // These hold everyone's folders: inside them is fine, the folder itself is not.
    static constexpr std::array<std::string_view, 7> kShared = {"tmp", "home", "mnt", "media",
                                                               "opt", "srv", "snap"};
    return !deeper && std::find(kShared.begin(), kShared.end(), top) != kShared.end();
}

Result<fs::path> check_page_folder(std::string_view text, PathUse use) {
    std::string_view trimmed = text;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    if (trimmed == "/") return fail("Refused: {} is a system folder", text);
    bool chosen = false;
    auto checked = check_path(trimmed, use, chosen);
    if (!checked) return checked;
    // A file the person chose is theirs wherever it lies; a folder keeps to the rule.
    std::error_code ec;
    if (is_system_folder(*checked) && !(chosen && !fs::is_directory(*checked, ec)))
        return fail("Refused: {} is a system folder", text);
    return checked;
}

bool is_trusted_folder(const fs::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return false;
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real, ec) || is_system_folder(real)) return false;
    const Snapshot allowed = snapshot();
    if (in_grant_store(real, allowed.grant_store)) return false;
    for (const auto& f : allowed.folders) {
        if (auto root = real_folder(f); root && !is_system_folder(*root) && inside(real, *root)) return true;
    }
    return false;
}

bool names_a_path(std::string_view key) {
    const std::string k = ascii_lower(key);
    // A dialog's starting place and a profile's name are no paths a command acts on.
    if (k == "defaultpath" || k.ends_with("profile")) return false;
    static constexpr std::array<std::string_view, 20> kEndings = {
        "path",   "paths",  "dir",    "dirs",    "directory", "folder",     "folders",
        "file",   "files",  "video",  "videos",  "image",     "images",     "source",
        "sources", "recording", "recordings", "project", "dest", "destination"};
    return std::any_of(kEndings.begin(), kEndings.end(), [&](std::string_view e) { return k.ends_with(e); });
}

namespace {

// Whether a text under a path's name is meant as a path here: it has a separator (or is
// a dot name or starts at home); data: and web addresses are not.
bool looks_like_path(std::string_view v) {
    if (v.starts_with("data:") || v.starts_with("blob:")) return false;
    if (const auto colon = v.find("://"); colon != std::string_view::npos && colon > 0) {
        const std::string scheme = ascii_lower(v.substr(0, colon));
        if (scheme != "file" &&
            std::all_of(scheme.begin(), scheme.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }))
            return false;
    }
    return v == "." || v == ".." || v.starts_with('~') || v.find('/') != std::string_view::npos ||
           v.find('\\') != std::string_view::npos;
}

Result<void> check_value(const Json& value) {
    if (value.is_string()) {
        std::string_view text = value.get_ref<const std::string&>();
        // Commands read paths trimmed of the spaces around them.
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
        if (!looks_like_path(text)) return {};
        auto checked = check_page_folder(text, PathUse::Read);
        if (!checked) return std::unexpected(checked.error());
        return {};
    }
    if (value.is_array()) {
        for (const auto& item : value)
            if (item.is_string()) {
                if (auto checked = check_value(item); !checked) return checked;
            }
    }
    return {};
}

Result<void> check_level(const Json& args, int depth) {
    if (args.is_array()) {
        if (depth > 1) return {};
        for (const auto& item : args)
            if (item.is_object()) {
                if (auto checked = check_level(item, depth + 1); !checked) return checked;
            }
        return {};
    }
    if (!args.is_object()) return {};
    for (const auto& [key, value] : args.items()) {
        if (key == "data") continue;
        // A file's name is a name: it never reaches into another folder.
        if (ascii_lower(key).ends_with("filename") && value.is_string()) {
            const auto& name = value.get_ref<const std::string&>();
            if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
                return fail("Refused: {} is a file name, not a path", name);
        }
        if (names_a_path(key)) {
            if (auto checked = check_value(value); !checked) return checked;
        }
        if (depth < 1 && (value.is_object() || value.is_array())) {
            if (auto checked = check_level(value, depth + 1); !checked) return checked;
        }
    }
    return {};
}

}  // namespace

Result<void> check_path_arguments(const Json& args) { return check_level(args, 0); }

// --- The files chosen for each project, across runs ------------------------------------

namespace {

constexpr std::size_t kGrantedProjects = 300;  // the newest projects the record keeps
constexpr std::size_t kGrantedFiles = 200;     // files recorded for one project

std::mutex& grant_store_mutex() {
    static std::mutex m;
    return m;
}

fs::path grant_record_file() {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    return r.grant_store.empty() ? fs::path() : r.grant_store / "project_files.json";
}

// The absolute paths a project text names anywhere in it, lexically normal, once each.
std::vector<fs::path> named_paths(std::string_view text) {
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    auto doc = parse_json(text);
    if (!doc) return out;
    std::vector<const Json*> todo{&*doc};
    while (!todo.empty()) {
        const Json* v = todo.back();
        todo.pop_back();
        if (v->is_object()) {
            for (const auto& [k, item] : v->items()) todo.push_back(&item);
        } else if (v->is_array()) {
            for (const auto& item : *v) todo.push_back(&item);
        } else if (v->is_string()) {
            const auto& s = v->get_ref<const std::string&>();
            if (s.size() < 2 || s.size() > 4096 || s.front() != '/' || s.find('\0') != std::string::npos) continue;
            fs::path p = fs::path(s).lexically_normal();
            if (seen.insert(p).second) out.push_back(std::move(p));
        }
    }
    return out;
}

// The record: [{"project": "...", "files": ["...", ...]}, ...], newest first. A record
// that cannot be read counts as empty.
Json read_grant_record(const fs::path& file) {
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec)) return Json::array();
    auto doc = read_json_file(file.string(), {.what = "project grants", .max_bytes = 8u << 20});
    if (!doc || !doc->is_array()) return Json::array();
    return std::move(*doc);
}

std::string project_key(const fs::path& project) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(project, ec);
    return (ec ? project.lexically_normal() : real).string();
}

}  // namespace

void set_project_grant_store(const fs::path& folder) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.grant_store = folder.empty() ? fs::path() : folder.lexically_normal();
}

void note_project_written(const fs::path& project, std::string_view text) {
    const fs::path file = grant_record_file();
    if (file.empty() || project.empty()) return;
    std::set<fs::path> chosen;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        chosen.insert(r.files.begin(), r.files.end());
    }
    const std::string key = project_key(project);
    Json files = Json::array();
    // A text that holds no chosen file's name is not read through (a project may be large).
    const bool any = std::any_of(chosen.begin(), chosen.end(), [&](const fs::path& f) { return text.find(f.native()) != std::string_view::npos; });
    for (const auto& p : any ? named_paths(text) : std::vector<fs::path>{}) {
        if (files.size() >= kGrantedFiles) break;
        if (p != project.lexically_normal() && chosen.contains(p)) files.push_back(p.string());
    }
    std::lock_guard lock(grant_store_mutex());
    Json record = read_grant_record(file);
    Json kept = Json::array();
    if (!files.empty()) kept.push_back(Json{{"project", key}, {"files", std::move(files)}});
    bool changed = kept.size() > 0;
    for (auto& entry : record) {
        if (!entry.is_object() || !entry.contains("project") || !entry["project"].is_string()) continue;
        if (entry["project"].get_ref<const std::string&>() == key) {
            changed = true;  // replaced (or dropped: the text names no chosen file now)
            continue;
        }
        if (kept.size() < kGrantedProjects) kept.push_back(std::move(entry));
    }
    if (!changed) return;
    (void)write_json_atomic(file, kept, 0600);
}

std::vector<fs::path> regrant_project_files(const fs::path& project, std::string_view text) {
    const fs::path file = grant_record_file();
    if (file.empty() || project.empty()) return {};
    Json record;
    {
        std::lock_guard lock(grant_store_mutex());
        record = read_grant_record(file);
    }
    const std::string key = project_key(project);
    const auto entry = std::find_if(record.begin(), record.end(), [&](const Json& e) {
        return e.is_object() && e.value("project", std::string()) == key && e.contains("files") && e["files"].is_array();
    });
    if (entry == record.end()) return {};
    const auto listed = named_paths(text);
    const std::set<fs::path> named(listed.begin(), listed.end());
    std::vector<fs::path> out;
    for (const auto& f : (*entry)["files"]) {
        if (!f.is_string()) continue;
        const fs::path p = fs::path(f.get<std::string>()).lexically_normal();
        if (!p.is_absolute() || !named.contains(p)) continue;
        remember_chosen_file(p);
        out.push_back(p);
    }
    return out;
}

}  // namespace velkaro::config
