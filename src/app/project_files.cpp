// Project files read, written and deleted for the pages, with the path guards and the
// automatic project writer.
#include "app/project_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/editor_windows.h"
#include "config/path_rule.h"
#include "kernel/app_state.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "settings/project_text.h"
#include "util/folder_handle.h"
#include "util/json.h"
#include "util/log.h"
#include "util/task_runtime.h"
#include "util/partial_files.h"
#include "util/temp_name.h"
#include "util/text.h"
#include "util/user_file.h"

namespace velkaro::app {
namespace fs = std::filesystem;

namespace {

auto project_log() { return log_for("app"); }

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

constexpr std::array<std::string_view, 1> kProjectExtensions{"velkaro"};
constexpr std::array<std::string_view, 7> kManagedExtensions{"mp4", "gif", "png", "cur", "ani", "zip", "velkaro"};

constexpr std::string_view kExtensionRefused = "Security Error: File extension is not allowed";

std::string_view final_component(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

AutoProjectWriter& auto_writer() {
    static AutoProjectWriter writer;
    return writer;
}
std::mutex& auto_writer_mutex() {
    static std::mutex m;
    return m;
}

// The system's temporary folder as its variables name it (it may not exist yet).
fs::path system_temp_dir() {
    for (const char* var : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* v = std::getenv(var); v && *v) return v;
    }
    return "/tmp";
}

Result<Json> string_reply(Result<std::string> r) {
    if (!r) return std::unexpected(r.error());
    return Json(std::move(*r));
}

}  // namespace

std::optional<std::string> path_extension(std::string_view path) {
    const auto name = final_component(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size()) return std::nullopt;
    const auto ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return ascii_lower(ext);
}

bool extension_allowed(std::string_view path, std::span<const std::string_view> allowed) {
    const auto ext = path_extension(path);
    if (!ext) return false;
    for (auto a : allowed)
        if (*ext == a) return true;
    return false;
}

Result<fs::path> resolve_write_path(std::string_view path, std::span<const std::string_view> allowed) {
    if (!extension_allowed(path, allowed)) return fail_text(std::string(kExtensionRefused));
    return config::check_page_path(path, config::PathUse::Write);
}

Result<std::string> read_project_file(std::string_view path) {
    if (!extension_allowed(path, kProjectExtensions)) return fail_text(std::string(kExtensionRefused));
    auto real = config::check_page_path(path, config::PathUse::Read);
    if (!real) return std::unexpected(real.error());
    // A project over the size limit is refused before it is read, with the limit's code
    // first (the page words it).
    struct stat st {};
    if (::stat(real->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (auto fits = check_json_size(static_cast<std::size_t>(st.st_size), settings::kProjectJsonLimits); !fits)
            return fail("{}: {}", kTooLargeCode, fits.error().message);
    }
    // A FIFO or a device is refused at once; the read holds the project limit.
    auto text = read_regular_file(*real, settings::kProjectJsonLimits.max_bytes, settings::kProjectJsonLimits.what);
    if (!text) return fail("Failed to load project: {}", text.error().message);
    // The page reads the text as it is; a project no reader here would take is refused
    // before it reaches the page (checked without building it: a large project costs its
    // text and no more). A limit passed is said as it is, with its code first.
    if (auto checked = settings::check_project_text(*text); !checked) {
        if (checked.error().message.starts_with(kTooLargeCode)) return std::unexpected(checked.error());
        return fail("Failed to load project: {}", checked.error().message);
    }
    // A project the person chose: the recording it names beside it is theirs to open too.
    if (auto doc = parse_json(*text); doc && doc->is_object()) {
        for (const char* key : {"sourcePath", "videoPath"})
            if (doc->contains(key) && (*doc)[key].is_string())
                config::remember_project_recording(fs::path(std::string(path)), (*doc)[key].get<std::string>());
    }
    // The files the person chose for this project in an earlier run are theirs again.
    if (const auto again = config::regrant_project_files(*real, *text); !again.empty())
        project_log()->info("[Project] {} file(s) chosen for the project before are usable again", again.size());
    project_log()->info("[Project] Loaded .velkaro project from: {}", real->string());
    return std::move(*text);
}

Result<void> delete_managed_file(std::string_view path) {
    if (!extension_allowed(path, kManagedExtensions)) return fail_text(std::string(kExtensionRefused));
    auto target = config::check_page_path(path, config::PathUse::Write);
    if (!target) {
        // The temporary folder is shared: only the program's own files there ("velkaro_…").
        const fs::path p{std::string(path)};
        const bool plain = p.is_absolute() && std::none_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; });
        std::error_code e1, e2;
        const fs::path temp = fs::canonical(system_temp_dir(), e1);
        const fs::path parent = plain ? fs::canonical(p.parent_path(), e2) : fs::path();
        struct stat st {};
        const bool own_temp = plain && !e1 && !e2 && parent == temp && p.filename().string().starts_with("velkaro_") &&
                              ::lstat((parent / p.filename()).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (!own_temp) return std::unexpected(target.error());
        target = parent / p.filename();
    }
    // unlink refuses folders: only files are deleted here.
    if (::unlink(target->c_str()) != 0) return fail("Failed to delete {}: {}", std::string(path), sys_error(errno));
    return {};
}

Result<void> replace_file_contents(const fs::path& target, std::string_view bytes, bool checked_folder) {
    fs::path folder_path = target.parent_path();
    if (folder_path.empty()) folder_path = ".";
    // The folder the path check answered, opened once with no link on its way: a folder
    // swapped for a link since the check is refused, and one renamed away afterwards still
    // gets the temporary file, its rename and (on failure) its removal.
    auto folder = checked_folder ? FolderHandle::open(fs::absolute(folder_path)) : FolderHandle::open_resolved(folder_path);
    if (!folder) return fail_text(folder.error().message);
    const std::string name = target.filename().string();
    const std::string tmp = "." + temp_file_name("save", ".tmp");
    // Listed while it is written: a save killed half-way leaves no file the next start keeps.
    const PartialFile listed((folder_path / tmp).string());
    // A failure names the file being saved and its cause (the temporary file is ours alone).
    auto fd = folder->create_exclusive(tmp, 0666);
    if (!fd) return fail("cannot write {}: {}", target.string(), sys_error(errno));
    auto give_up = [&](int err) -> Result<void> {
        fd = UniqueFd();
        folder->remove(tmp);
        return fail("cannot write {}: {}", target.string(), sys_error(err));
    };
    // Keep the permission bits of the file being replaced.
    struct stat old {};
    if (::fstatat(folder->fd(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        (void)::fchmod(fd->get(), old.st_mode & 07777);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd->get()) != 0) return give_up(errno);
    if (::close(fd->release()) != 0) return give_up(errno);
    if (::renameat(folder->fd(), tmp.c_str(), folder->fd(), name.c_str()) != 0) return give_up(errno);
    // Make the rename itself durable.
    folder->sync();
    return {};
}

Result<void> save_velkaro_project(std::string_view path, std::string_view data) {
    auto target = resolve_write_path(path, kProjectExtensions);
    if (!target) return std::unexpected(target.error());
    if (auto written = replace_file_contents(*target, data); !written)
        return fail("Failed to save project: {}", written.error().message);
    config::note_project_written(*target, data);
    project_log()->info("[Project] Saved .velkaro project to: {}", target->string());
    return {};
}

void set_auto_project_writer(AutoProjectWriter writer) {
    std::lock_guard lock(auto_writer_mutex());
    auto_writer() = std::move(writer);
}

Result<std::string> save_velkaro_project_auto(std::string_view path, std::string_view data) {
    auto target = resolve_write_path(path, kProjectExtensions);
    if (!target) return std::unexpected(target.error());
    AutoProjectWriter writer;
    {
        std::lock_guard lock(auto_writer_mutex());
        writer = auto_writer();
    }
    if (!writer) return fail_text("Failed to save project: the automatic project writer is not available");
    auto written = writer(*target, data, "quickedit", std::nullopt);
    if (!written) return written;
    config::note_project_written(fs::path(*written), data);
    project_log()->info("[Project] Auto-saved .velkaro project to: {}", *written);
    return written;
}

namespace {

fs::path recovery_note_path(const fs::path& data_dir) { return data_dir / "editor_recovery.json"; }

// The note's text as last written by this run (it is rewritten only when it changes).
std::mutex g_note_mutex;
std::string g_note_text;  // under g_note_mutex

void write_recovery_note(const fs::path& data_dir, const Json& note) {
    if (data_dir.empty()) return;
    auto text = dump_json(note, 2);
    if (!text) return;
    std::lock_guard lock(g_note_mutex);
    if (*text == g_note_text && fs::exists(recovery_note_path(data_dir))) return;
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (auto written = replace_file_contents(recovery_note_path(data_dir), *text, false); !written) {
        project_log()->warn("[Project] the note of the editor's recovery file was not written: {}", written.error().message);
        return;
    }
    g_note_text = std::move(*text);
}

std::optional<Json> read_recovery_note(const fs::path& data_dir) {
    if (data_dir.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path note = recovery_note_path(data_dir);
    if (!fs::is_regular_file(note, ec)) return std::nullopt;
    auto text = read_regular_file(note, 1 << 20, "recovery note");
    if (!text) return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    return std::move(*doc);
}

void drop_recovery_note(const fs::path& data_dir) {
    std::lock_guard lock(g_note_mutex);
    (void)::unlink(recovery_note_path(data_dir).c_str());
    g_note_text.clear();
}

std::string note_string(const Json& note, const char* key) {
    auto it = note.find(key);
    return it != note.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An automatic save's project object (a regular file carrying a non-empty "autoSavedBy").
std::optional<Json> automatic_save(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto text = read_regular_file(path, settings::kProjectJsonLimits.max_bytes, settings::kProjectJsonLimits.what);
    if (!text) return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto by = doc->find("autoSavedBy");
    if (by == doc->end() || !by->is_string() || by->get_ref<const std::string&>().empty()) return std::nullopt;
    return std::move(*doc);
}

// "<name>_recovery.velkaro", or a numbered "<name>_recovery-N.velkaro" the writer chose
// beside a file of that name that a person saved.
bool recovery_file_name(const fs::path& path) {
    const std::string name = ascii_lower(path.filename().string());
    constexpr std::string_view kEnd = ".velkaro";
    if (!name.ends_with(kEnd)) return false;
    std::string_view stem(name.data(), name.size() - kEnd.size());
    if (const auto dash = stem.rfind('-'); dash != std::string_view::npos && dash + 1 < stem.size() &&
                                           stem.substr(dash + 1).find_first_not_of("0123456789") == std::string_view::npos)
        stem = stem.substr(0, dash);
    return stem.size() > 9 && stem.ends_with("_recovery");
}

// Where the note of the recovery file lives; none without the program's state (tests).
fs::path data_dir_of(const CommandContext& ctx) { return ctx.state ? ctx.state->data_dir : fs::path(); }

}  // namespace

Result<std::string> save_project_recovery(const fs::path& data_dir, std::string_view path, std::string_view data,
                                          const std::optional<std::string>& project) {
    auto target = resolve_write_path(path, kProjectExtensions);
    if (!target) return std::unexpected(target.error());
    if (!recovery_file_name(*target)) return fail("Refused: {} is not a recovery file's name", target->string());
    AutoProjectWriter writer;
    {
        std::lock_guard lock(auto_writer_mutex());
        writer = auto_writer();
    }
    if (!writer) return fail_text("Failed to save project: the automatic project writer is not available");
    // The project the person keeps is never the file written here, whatever its name.
    auto written = writer(*target, data, "quickedit", project);
    if (!written) return written;
    project_log()->debug("[Project] Unsaved work kept in recovery file: {}", *written);
    // The files chosen for the work are chosen for its recovery too: restored after a crash,
    // it exports with them.
    config::note_project_written(fs::path(*written), data);
    note_editor_autosave(*written);
    Json note = {{"recovery", *written}, {"project", project.value_or("")}};
    if (auto doc = parse_json(data); doc && doc->is_object() && doc->contains("sourcePath") && (*doc)["sourcePath"].is_string())
        note["video"] = (*doc)["sourcePath"];
    write_recovery_note(data_dir, note);
    return written;
}

Result<void> discard_project_recovery(const fs::path& data_dir, std::string_view path) {
    if (!extension_allowed(path, kProjectExtensions)) return fail_text(std::string(kExtensionRefused));
    auto target = config::check_page_path(path, config::PathUse::Write);
    if (!target) return std::unexpected(target.error());
    if (!recovery_file_name(*target)) return fail("Refused: {} is not a recovery file", target->string());
    if (auto note = read_recovery_note(data_dir); note && note_string(*note, "recovery") == target->string())
        drop_recovery_note(data_dir);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*target, ec))) return {};
    // Only what the automatic writer wrote: a project a person saved is never removed here.
    if (!automatic_save(*target)) return fail("Refused: {} is not a recovery file", target->string());
    if (::unlink(target->c_str()) != 0) return fail("Failed to delete {}: {}", target->string(), sys_error(errno));
    note_editor_autosave("");
    project_log()->info("[Project] Recovery file removed: {}", target->string());
    return {};
}

std::optional<UnsavedWork> unsaved_editor_work(const fs::path& data_dir) {
    auto note = read_recovery_note(data_dir);
    if (!note) return std::nullopt;
    UnsavedWork work{note_string(*note, "recovery"), note_string(*note, "project"), note_string(*note, "video")};
    auto doc = work.recovery.empty() ? std::nullopt : automatic_save(work.recovery);
    if (doc && doc->contains("sourcePath") && (*doc)["sourcePath"].is_string()) work.video = (*doc)["sourcePath"].get<std::string>();
    std::error_code ec;
    bool stale = !doc || work.video.empty();
    if (!stale && !work.project.empty()) {
        // A project saved after its recovery file was written holds the newer work.
        const auto saved = fs::last_write_time(work.project, ec);
        if (ec) work.project.clear();
        else stale = saved > fs::last_write_time(work.recovery, ec) || ec;
    }
    if (stale) {
        drop_recovery_note(data_dir);
        return std::nullopt;
    }
    return work;
}

std::string unsaved_work_url(const UnsavedWork& work) {
    const std::string base = work.project.empty() ? editor_video_url(work.video, 0) : editor_project_url(work.project);
    return base + "&recovery=" + form_urlencode(work.recovery);
}

void reopen_unsaved_editor_work(AppHandle app) {
    if (!app.state) return;
    auto work = unsaved_editor_work(app.state->data_dir);
    if (!work) return;
    project_log()->info("[Project] The last run ended with unsaved work in {}: the editor opens {} with it offered",
                        work->recovery, work->project.empty() ? work->video : work->project);
    // Offered once at a start; the file itself is offered whenever its project or recording
    // opens, and a new edit notes it again.
    drop_recovery_note(app.state->data_dir);
    for (const auto& file : {work->project, work->video, work->recovery}) {
        std::error_code ec;
        if (!file.empty()) config::remember_opened_in_editor(fs::absolute(file, ec));
    }
    std::thread([app, url = unsaved_work_url(*work)] {
        if (auto opened = open_editor_url(app, url); !opened)
            project_log()->error("[Project] the editor did not open for the unsaved work: {}", opened.error().message);
    }).detach();
}

void open_project_in_editor(AppHandle app, std::string path) {
    std::thread([app, path = std::move(path)] { open_editor_for_project(app, path); }).detach();
}

void register_project_files_commands() {
    (void)register_command({cmd::save_velkaro_project, CommandKind::Async,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                auto data = arg<std::string>(ctx, args, "data");
                                if (!data) return std::unexpected(data.error());
                                if (auto saved = save_velkaro_project(*path, *data); !saved)
                                    return std::unexpected(saved.error());
                                return nullptr;
                            }});
    (void)register_command({cmd::save_velkaro_project_auto, CommandKind::Blocking,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                auto data = arg<std::string>(ctx, args, "data");
                                if (!data) return std::unexpected(data.error());
                                return string_reply(save_velkaro_project_auto(*path, *data));
                            }});
    (void)register_command({cmd::save_project_recovery, CommandKind::Blocking,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                auto data = arg<std::string>(ctx, args, "data");
                                if (!data) return std::unexpected(data.error());
                                auto project = optional_arg<std::string>(ctx, args, "project");
                                if (!project) return std::unexpected(project.error());
                                std::optional<std::string> kept = *project;
                                if (kept && kept->empty()) kept.reset();
                                return string_reply(save_project_recovery(data_dir_of(ctx), *path, *data, kept));
                            }});
    (void)register_command({cmd::discard_project_recovery, CommandKind::Blocking,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                if (auto done = discard_project_recovery(data_dir_of(ctx), *path); !done)
                                    return std::unexpected(done.error());
                                return nullptr;
                            }});
    (void)register_command({cmd::load_velkaro_project, CommandKind::Blocking,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                return run_guarded("worker join failed: ",
                                                          [&] { return string_reply(read_project_file(*path)); });
                            }});
    (void)register_command({cmd::open_project_file, CommandKind::Blocking,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                if (!ascii_lower(*path).ends_with(".velkaro"))
                                    return fail_text("not a .velkaro project");
                                // The editor opens only a project it can read: the caller hears why not.
                                if (auto text = read_project_file(*path); !text) return std::unexpected(text.error());
                                open_project_in_editor(AppHandle{ctx.shell, ctx.state}, *path);
                                return nullptr;
                            }});
}

}  // namespace velkaro::app
