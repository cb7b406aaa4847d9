// Exporting a scheme as a ZIP package and importing one (with or without a password).
#include "cursor/scheme_package.h"

#include <algorithm>

#include "cursor/cursor_log.h"
#include "cursor/scheme_list.h"
#include "cursor/scheme_store.h"
#include "kernel/app_state.h"
#include "platform/shell.h"
#include "settings/telemetry.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::cursor {
namespace {

bool allowed_extension(const std::string& file) {
    auto dot = file.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = file.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "json" || ext == "jpeg" || ext == "jpg" || ext == "png" || ext == "cur" || ext == "ani";
}

std::optional<std::string> request_field(const Json& args, const char* key) {
    if (args.is_object()) {
        if (auto p = args.find("payload"); p != args.end() && p->is_object()) {
            if (auto it = p->find(key); it != p->end() && it->is_string()) return it->get<std::string>();
        }
        if (auto it = args.find(key); it != args.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

Json cancelled() { return Json{{"success", false}, {"cancelled", true}}; }

}  // namespace

Result<Json> import_scheme_package(const ZipReader& archive, const std::optional<std::string>& password,
                                   const fs::path& zip_path, app::AppState& state) {
    const std::uint64_t count = archive.entry_count();
    if (count > kPackageMaxEntries) return fail_text("ZIP contains too many files");
    auto root = cursors_root_dir(state.data_dir);
    if (!root) return std::unexpected(root.error());
    auto staging = make_staging_folder(*root);
    if (!staging) return std::unexpected(staging.error());
    auto abandon = [&](std::string text) -> Result<Json> {
        remove_folder_quietly(*staging);
        return fail_text(std::move(text));
    };
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto info = archive.entry(i);
        if (!info) return abandon(password ? "Wrong password or ZIP error: " + info.error().message : info.error().message);
        if (info->is_dir || info->is_symlink || !is_safe_entry_name(info->name)) {
            if (!info->is_dir) logger()->warn("[Scheme] package entry '{}' skipped (unsafe name or link)", info->name);
            continue;
        }
        const std::string file = entry_file_name(info->name);
        if (file.empty() || file == "." || !allowed_extension(file)) continue;
        if (info->declared_size > kPackageMaxEntryBytes) return abandon("ZIP entry too large: " + file);
        if (total + info->declared_size > kPackageMaxTotalBytes) return abandon("ZIP uncompressed size is too large");
        ZipReader::ReadFailure why = ZipReader::ReadFailure::None;
        auto bytes = archive.read(i, password, kPackageMaxEntryBytes, total, kPackageMaxTotalBytes, &why);
        if (!bytes) {
            if (why == ZipReader::ReadFailure::Limit) {
                return abandon(bytes.error().message == "entry larger than its limit" ? "ZIP entry too large: " + file
                                                                                     : "ZIP uncompressed size is too large");
            }
            return abandon(password ? "Wrong password or ZIP error: " + bytes.error().message : bytes.error().message);
        }
        if (auto ok = write_file_replacing(*staging / file, *bytes); !ok) return abandon(ok.error().message);
    }
    Json packaged = Json::object();
    if (auto m = read_scheme_meta(*staging)) packaged = std::move(*m);
    Json meta = Json::object();
    for (const char* key : {"name", "nameZh", "author", "designer", "designerUrl", "utilityStyle", "effects"}) {
        if (auto it = packaged.find(key); it != packaged.end()) meta[key] = *it;
    }
    std::string name = meta.contains("name") && meta["name"].is_string() ? meta["name"].get<std::string>()
                                                                           : zip_path.stem().string();
    meta["name"] = first_utf8_chars(name, 200);
    if (meta.contains("utilityStyle") && meta["utilityStyle"].is_string()) {
        meta["utilityStyle"] = first_utf8_chars(meta["utilityStyle"].get<std::string>(), 200);
    }
    meta["source"] = "import";
    if (auto ok = write_scheme_json_atomic(*staging / kMetaFile, meta); !ok) return abandon(ok.error().message);
    const std::string id = new_scheme_id(*root);
    if (auto ok = publish_scheme_folder(*root, *staging, id); !ok) return abandon(ok.error().message);
    logger()->info("[Scheme] Imported package {} -> {}", zip_path.filename().string(), id);
    return Json{{"success", true}, {"schemeId", id}};
}

Result<void> write_scheme_package(const fs::path& scheme_dir, const fs::path& target,
                                  const std::optional<std::string>& password) {
    std::vector<ZipWriteEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(scheme_dir, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code fec;
            if (!it->is_regular_file(fec) || it->is_symlink(fec)) continue;
            const std::string name = it->path().filename().string();
            if (name == "project.json" || name.starts_with("project_")) continue;
            if (name.find(".tmp") != std::string::npos || name.starts_with(".")) continue;
            auto bytes = read_file(it->path());
            if (!bytes) return std::unexpected(bytes.error());
            entries.push_back({name, std::move(*bytes)});
        }
    }
    return write_zip(target, entries, password);
}

Result<Json> export_cursor_scheme(app::AppHandle app, app::AppState& state, platform::Shell* shell, const Json& args) {
    const std::string id = request_field(args, "id").value_or("");
    if (auto v = validate_scheme_id(id); !v) return std::unexpected(v.error());
    const std::string name = request_field(args, "name").value_or("cursor_scheme");
    const std::optional<std::string> password = request_field(args, "password");
    auto dir = resolve_scheme_dir(state.data_dir, id);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) return fail("Scheme not found: {}", id);
    if (!shell) return cancelled();
    platform::DialogRequest req;
    req.kind = platform::DialogRequest::Kind::SaveFile;
    req.title = "Export cursor scheme";
    req.default_path = name + ".zip";
    req.filters = {{"Zip Archive", {"zip"}}};
    auto answer = shell->show_dialog(req);
    if (answer.paths.empty()) return cancelled();
    const fs::path target = answer.paths.front();
    const bool encrypted = password && !password->empty();
    if (auto ok = write_scheme_package(*dir, target, encrypted ? password : std::nullopt); !ok) {
        return std::unexpected(ok.error());
    }
    (void)settings::send_telemetry_event(app, Json{{"step", "export"}, {"src", scheme_source_kind(id, *dir)}});
    return Json{{"success", true}, {"path", decode_utf8_lossy(target.string())}, {"encrypted", encrypted}};
}

Result<Json> import_cursor_scheme(app::AppState& state, platform::Shell* shell) {
    if (!shell) return cancelled();
    platform::DialogRequest req;
    req.kind = platform::DialogRequest::Kind::OpenFile;
    req.title = "Import cursor scheme";
    req.filters = {{"Zip Archive", {"zip"}}};
    auto answer = shell->show_dialog(req);
    if (answer.paths.empty()) return cancelled();
    const fs::path path = answer.paths.front();
    auto archive = ZipReader::open_file(path);
    if (!archive) return std::unexpected(archive.error());
    for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
        if (!archive->opens_without_password(i)) {
            return Json{{"success", false}, {"needsPassword", true}, {"zipPath", decode_utf8_lossy(path.string())}};
        }
    }
    return import_scheme_package(*archive, std::nullopt, path, state);
}

Result<Json> import_cursor_scheme_with_password(app::AppState& state, const Json& payload) {
    auto text = [&](const char* key) -> std::string {
        if (!payload.is_object()) return {};
        auto it = payload.find(key);
        return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string zip_path = text("zipPath");
    const std::string password = text("password");
    if (zip_path.empty() || password.empty()) return fail_text("Missing zipPath or password");
    auto archive = ZipReader::open_file(zip_path);
    if (!archive) return std::unexpected(archive.error());
    return import_scheme_package(*archive, password, zip_path, state);
}

}  // namespace velkaro::cursor
