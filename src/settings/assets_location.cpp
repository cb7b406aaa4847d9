// Moving the speech data folders to a new assets location (rename or copy with progress,
// rolled back on failure) and reading where they are.
#include "kernel/command_names.h"
#include "settings/assets_location.h"

#include <map>
#include <system_error>
#include <vector>

#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "platform/paths.h"
#include "settings/asset_store.h"
#include "settings/settings_commands.h"
#include "util/atomic_json.h"
#include "util/log.h"
#include "util/task_runtime.h"
#include "util/text.h"

namespace velkaro::settings {
namespace fs = std::filesystem;

namespace {

auto move_log() { return log_for("assets"); }

constexpr std::string_view kMovedFolders[] = {"tts", "asr"};

// Folder states in the journal.
constexpr std::string_view kAtSource = "source";      // not touched
constexpr std::string_view kRenamed = "renamed";      // at the target, source gone
constexpr std::string_view kCopying = "copying";      // partial copy at the target, source whole
constexpr std::string_view kCopied = "copied";        // whole copy at the target, source whole

fs::path normal_form(const fs::path& p) {
    fs::path n = p.lexically_normal();
    std::string s = n.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

bool same_path(const fs::path& a, const fs::path& b) { return normal_form(a) == normal_form(b); }

// Whether `inner` lies inside (or is) `outer`, with links resolved where they exist.
bool is_within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = normal_form(fs::weakly_canonical(inner, ec));
    const fs::path b = normal_form(fs::weakly_canonical(outer, ec));
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

std::string path_text(const fs::path& p) { return decode_utf8_lossy(p.string()); }

struct Journal {
    fs::path file;
    Json doc;
    void save() {
        if (auto r = write_json_atomic(file, doc); !r)
            move_log()->warn("[Assets] move journal not written: {}", r.error().message);
    }
    void set(std::string_view folder, std::string_view st) {
        doc["folders"][std::string(folder)] = st;
        save();
    }
    void remove() {
        std::error_code ec;
        fs::remove(file, ec);
    }
};

struct Progress {
    app::AppHandle app;
    std::uint64_t copied = 0;
    std::uint64_t total = 0;
    void emit() const {
        const Json payload{{"copied", copied}, {"total", total}};
        if (app.shell) app::emit_event(*app.shell, "assets-migrate-progress", payload);
    }
};

// Copies a tree; links are copied as links, never followed.
Result<void> copy_tree_with_progress(const fs::path& from, const fs::path& to, Progress& progress) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return fail_text(ec.message());
    fs::directory_iterator it(from, ec);
    if (ec) return fail_text(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail_text(ec.message());
        const auto& entry = *it;
        const fs::path dest = to / entry.path().filename();
        const auto st = entry.symlink_status(ec);
        if (ec) return fail_text(ec.message());
        if (fs::is_symlink(st)) {
            fs::copy_symlink(entry.path(), dest, ec);
            if (ec) return fail_text(ec.message());
        } else if (fs::is_directory(st)) {
            if (auto r = copy_tree_with_progress(entry.path(), dest, progress); !r) return r;
        } else if (fs::is_regular_file(st)) {
            if (!fs::copy_file(entry.path(), dest, fs::copy_options::none, ec) || ec)
                return fail_text(ec ? ec.message() : "copy failed");
            progress.copied += fs::file_size(dest, ec);
            progress.emit();
        }
        // Sockets, pipes and devices are not data: left behind.
    }
    return {};
}

// Puts every folder back where the journal says the data belongs (`from`).
void roll_back(Journal& journal, const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!journal.doc.contains("folders")) return;
    for (auto& [name, st] : journal.doc["folders"].items()) {
        const std::string state = st.is_string() ? st.get<std::string>() : "";
        if (state == kRenamed) {
            fs::rename(to / name, from / name, ec);
            if (ec) {
                move_log()->error("[Assets] could not move {} back to {}: {}; it stays at {} (recorded in {})", name,
                                  path_text(from), ec.message(), path_text(to), path_text(journal.file));
                continue;  // the journal keeps saying where it is
            }
            journal.set(name, kAtSource);
        } else if (state == kCopying || state == kCopied) {
            fs::remove_all(to / name, ec);
            journal.set(name, kAtSource);
        }
    }
}

bool all_at_source(const Journal& journal) {
    if (!journal.doc.contains("folders")) return true;
    for (const auto& [name, st] : journal.doc["folders"].items())
        if (st != kAtSource) return false;
    return true;
}

}  // namespace

std::uintmax_t measure_dir_size(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        const auto st = it->symlink_status(sec);
        if (sec || fs::is_symlink(st)) continue;
        if (fs::is_directory(st)) total += measure_dir_size(it->path());
        else if (fs::is_regular_file(st)) {
            const auto size = it->file_size(sec);
            if (!sec) total += size;
        }
    }
    return total;
}

Json get_assets_location(const fs::path& app_data_dir) {
    const fs::path dir = get_data_dir(app_data_dir);
    std::uintmax_t bytes = 0;
    for (auto name : kMovedFolders) bytes += measure_dir_size(dir / name);
    const bool custom = !same_path(dir, app_data_dir);
    // What the folder holds for the program: all of the application data folder (the asset
    // store, cards, copies and the speech models), or the speech models moved to a folder
    // the person chose (which may hold their own files too).
    const std::uintmax_t kept = custom ? bytes : measure_dir_size(dir);
    return Json{{"dir", path_text(dir)}, {"bytes", bytes}, {"isCustom", custom}, {"keptBytes", kept}};
}

bool recover_interrupted_move(const fs::path& app_data_dir) {
    const fs::path file = app_data_dir / kAssetsMoveJournal;
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    auto doc = read_json_file(file.string());
    Journal journal{file, doc ? *doc : Json::object()};
    if (!doc || !doc->is_object() || !(*doc)["from"].is_string() || !(*doc)["to"].is_string()) {
        move_log()->warn("[Assets] unreadable move journal {} left as it is", path_text(file));
        return true;
    }
    const fs::path from = (*doc)["from"].get<std::string>();
    const fs::path to = (*doc)["to"].get<std::string>();
    if (same_path(get_data_dir(app_data_dir), to)) {
        // The location was switched: only the copied sources were still to be removed.
        for (auto& [name, st] : journal.doc["folders"].items())
            if (st == kCopied) fs::remove_all(from / name, ec);
        journal.remove();
        move_log()->info("[Assets] finished an interrupted move to {}", path_text(to));
        return true;
    }
    roll_back(journal, from, to);
    if (all_at_source(journal)) journal.remove();
    move_log()->warn("[Assets] rolled back an interrupted move to {}", path_text(to));
    return true;
}

Result<void> move_data_folder(app::AppHandle app, const fs::path& target_in) {
    const fs::path data_dir = app.state ? app.state->data_dir : platform::app_data_dir();
    recover_interrupted_move(data_dir);
    const fs::path current = get_data_dir(data_dir);
    const fs::path target = normal_form(target_in);
    if (same_path(current, target)) return {};
    if (!target.is_absolute()) return fail("the folder could not be made: {}", "the folder must be given as an absolute path");

    std::vector<std::string> folders;
    for (auto name : kMovedFolders) {
        std::error_code ec;
        const auto st = fs::symlink_status(current / name, ec);
        if (!ec && fs::is_directory(st)) folders.emplace_back(name);
    }
    // A target inside a folder being moved would be moved into itself.
    for (const auto& name : folders)
        if (is_within(target, current / name))
            return fail("the new place is inside the {} folder being moved; choose another", name);

    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail("the folder could not be made: {}", ec.message());
    {
        const fs::path probe = target / ".velkaro_write_test";
        if (auto r = write_text_atomic(probe, "ok"); !r) return fail("the folder cannot be written: {}", r.error().message);
        fs::remove(probe, ec);
    }
    for (const auto& name : folders) {
        std::error_code xec;
        if (fs::exists(fs::symlink_status(target / name, xec)))
            return fail("the new place already holds a {} folder; empty it or choose another", name);
    }

    Progress progress{app};
    for (const auto& name : folders) progress.total += measure_dir_size(current / name);

    Journal journal{data_dir / kAssetsMoveJournal,
                    Json{{"from", path_text(current)}, {"to", path_text(target)}, {"folders", Json::object()}}};
    for (const auto& name : folders) journal.doc["folders"][name] = kAtSource;
    journal.save();

    for (const auto& name : folders) {
        std::error_code rec;
        fs::rename(current / name, target / name, rec);
        if (!rec) {
            journal.set(name, kRenamed);
            progress.copied += measure_dir_size(target / name);
            progress.emit();
            continue;
        }
        journal.set(name, kCopying);
        if (auto r = copy_tree_with_progress(current / name, target / name, progress); !r) {
            roll_back(journal, current, target);
            if (all_at_source(journal)) journal.remove();
            return fail("moving {} failed (the disk may be full, or a file in use): {}", name, r.error().message);
        }
        journal.set(name, kCopied);
    }

    if (auto r = write_text_atomic(data_dir / kAssetsLocationFile, path_text(target)); !r) {
        roll_back(journal, current, target);
        if (all_at_source(journal)) journal.remove();
        return fail("the settings could not be saved: {}", r.error().message);
    }
    // Everything is at the target and recorded: the copied sources can go.
    for (const auto& name : folders) {
        if (journal.doc["folders"][name] == kCopied) fs::remove_all(current / name, ec);
    }
    journal.remove();
    move_log()->info("[Assets] location -> {}", path_text(target));
    return {};
}

void register_asset_commands() {
    using app::CommandContext;
    using app::CommandKind;
    must(app::register_command({cmd::get_assets_location, CommandKind::Blocking,
                                [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                    const fs::path data_dir = ctx.state ? ctx.state->data_dir : platform::app_data_dir();
                                    return get_assets_location(data_dir);
                                }}),
         "assets");
    must(app::register_command({cmd::set_assets_location, CommandKind::Blocking,
                                [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto dir = app::arg<std::string>(ctx, args, "newDir");
                                    if (!dir) return std::unexpected(dir.error());
                                    Result<void> r;
                                    try {
                                        r = move_data_folder(app::AppHandle{ctx.shell, ctx.state}, *dir);
                                    } catch (...) {
                                        return fail("join failed: {}", describe_exception(std::current_exception()));
                                    }
                                    if (!r) return std::unexpected(r.error());
                                    return nullptr;
                                }}),
         "assets");
    must(app::register_command({cmd::read_asset_file, CommandKind::Blocking,
                                [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto name = app::arg<std::string>(ctx, args, "name");
                                    if (!name) return std::unexpected(name.error());
                                    const fs::path data_dir = ctx.state ? ctx.state->data_dir : platform::app_data_dir();
                                    auto bytes = read_asset_file(assets_dir_in(data_dir), *name);
                                    if (!bytes) return std::unexpected(bytes.error());
                                    return Json::binary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
                                }}),
         "assets");
}

}  // namespace velkaro::settings
