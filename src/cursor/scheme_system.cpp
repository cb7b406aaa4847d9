// Applying a scheme to the system cursors, restoring them, the base size, one custom
// cursor, and the active cursor's lookups.
#include "cursor/scheme_system.h"

#include <algorithm>
#include <cstdlib>

#include "cursor/cursor_log.h"
#include "cursor/scheme_list.h"
#include "cursor/scheme_preview.h"
#include "cursor/scheme_store.h"
#include "kernel/app_state.h"
#include "kernel/events.h"
#include "media_io/cursor_codec.h"
#include "platform/system_cursors.h"
#include "settings/telemetry.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::cursor {
namespace {

struct ApplyRow {
    std::string_view stem;
    std::string_view value;
};
constexpr ApplyRow kApplyRows[] = {
    {"Normal", "Arrow"},     {"Link", "Hand"},         {"Text", "IBeam"},       {"Help", "Help"},
    {"Working", "AppStarting"}, {"Busy", "Wait"},       {"Cross", "Crosshair"},  {"No", "No"},
    {"Move", "SizeAll"},     {"SizeNS", "SizeNS"},     {"SizeWE", "SizeWE"},    {"SizeNWSE", "SizeNWSE"},
    {"SizeNESW", "SizeNESW"}, {"Up", "UpArrow"},        {"Hand", "NWPen"},       {"Pen", "NWPen"},
    {"Pin", "Pin"},          {"Person", "Person"},
};

struct SizeRow {
    std::string_view value;
    std::string_view default_file;
};
constexpr SizeRow kSizeRows[] = {
    {"Arrow", "aero_arrow.cur"},   {"Hand", "aero_link.cur"},     {"IBeam", "beam_r.cur"},
    {"Help", "aero_helpsel.cur"},  {"AppStarting", "aero_working.ani"}, {"Wait", "aero_busy.ani"},
    {"Crosshair", "cross_r.cur"},  {"No", "aero_unavail.cur"},    {"SizeAll", "aero_move.cur"},
    {"SizeNS", "size2_r.cur"},     {"SizeWE", "size1_r.cur"},     {"SizeNWSE", "size3_r.cur"},
    {"SizeNESW", "size4_r.cur"},   {"UpArrow", "aero_up.cur"},    {"NWPen", "aero_pen.cur"},
};

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::string windows_dir() { return env_text("SystemRoot").value_or("C:\\Windows"); }

// Windows paths become local paths on the stand-in: backslashes separate folders.
fs::path local_path(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\\', '/');
    return fs::path(s);
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string id_from_payload(const Json& payload, const char* key) {
    if (payload.is_string()) return payload.get<std::string>();
    if (payload.is_object()) {
        auto it = payload.find(key);
        if (it != payload.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

std::uint32_t base_size_setting(const Json& doc) {
    if (!doc.is_object()) return 32;
    auto it = doc.find("cursorBaseSize");
    if (it == doc.end()) return 32;
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(it->get<std::int64_t>());
    return 32;
}

// Loads a cursor file the way the system would at `size` (the stand-in decodes it).
bool load_cursor_at_size(const fs::path& path, int size) {
    auto frames = media_io::load_cursor_frames(path);
    if (!frames || frames->empty()) {
        logger()->warn("[Scheme] LoadImageW failed for {} at {}px", path.string(), size);
        return false;
    }
    return true;
}

}  // namespace

std::string system_cursors_dir() { return windows_dir() + "\\Cursors"; }

fs::path windows_default_cursor_file(std::string_view kind) {
    const char* file = kind == "text" ? "beam_r.cur" : kind == "link" ? "aero_link.cur" : "aero_arrow.cur";
    return local_path(windows_dir()) / "Cursors" / file;
}

std::string expand_cursor_path(std::string_view path) {
    std::string s(trim_ascii(path));
    while (!s.empty() && s.front() == '"') s.erase(s.begin());
    while (!s.empty() && s.back() == '"') s.pop_back();
    auto replace_all = [&](std::string_view from, const std::optional<std::string>& to) {
        if (!to) return;
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to->size())) {
            s.replace(at, from.size(), *to);
        }
    };
    const auto root = env_text("SystemRoot");
    const auto windir = env_text("windir");
    replace_all("%SystemRoot%", root);
    replace_all("%systemroot%", root);
    replace_all("%windir%", windir);
    replace_all("%WINDIR%", windir);
    return s;
}

std::optional<fs::path> current_windows_cursor_file(std::string_view kind) {
    const std::string name = kind == "text" ? "IBeam" : kind == "link" ? "Hand" : "Arrow";
    const auto state = platform::system_cursor_state();
    auto it = state.values.find(name);
    if (it == state.values.end()) return std::nullopt;
    const std::string expanded = expand_cursor_path(it->second);
    if (expanded.empty()) return std::nullopt;
    fs::path p = local_path(expanded);
    if (!is_regular(p)) return std::nullopt;
    return p;
}

std::optional<fs::path> find_scheme_cursor_file(const fs::path& data_dir, std::string_view scheme_id,
                                                std::string_view kind) {
    auto dir = resolve_scheme_dir(data_dir, scheme_id);
    if (!dir) return std::nullopt;
    std::vector<std::string_view> candidates;
    if (kind == "text") candidates = {"Text.ani", "Text.cur", "IBeam.ani", "IBeam.cur"};
    else if (kind == "link") candidates = {"Link.ani", "Link.cur", "Hand.ani", "Hand.cur"};
    else candidates = {"Normal.ani", "Normal.cur", "Normal.png"};
    std::error_code ec;
    for (auto c : candidates) {
        fs::path p = *dir / std::string(c);
        if (fs::exists(p, ec)) return p;
    }
    return std::nullopt;
}

Json active_cursor_asset(const app::AppState& state, std::string_view kind) {
    const Json doc = state.settings_snapshot();
    auto asset = [](const std::optional<fs::path>& p) {
        Json j = Json::object();
        if (p) j["path"] = decode_utf8_lossy(p->string());
        else j["path"] = nullptr;
        return j;
    };
    if (doc.is_object()) {
        if (auto it = doc.find("activeSchemeId"); it != doc.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            if (auto f = find_scheme_cursor_file(state.data_dir, it->get<std::string>(), kind)) return asset(f);
        }
        if (kind == "default") {
            if (auto it = doc.find("systemCursorPath"); it != doc.end() && it->is_string()) {
                fs::path p = local_path(expand_cursor_path(it->get<std::string>()));
                std::error_code ec;
                if (!p.empty() && fs::exists(p, ec)) return asset(p);
            }
        }
    }
    if (auto f = current_windows_cursor_file(kind)) return asset(f);
    fs::path def = windows_default_cursor_file(kind);
    std::error_code ec;
    if (fs::exists(def, ec)) return asset(def);
    return asset(std::nullopt);
}

Json read_active_scheme_id(const app::AppState& state) {
    auto lock = state.lock_settings();
    const Json& doc = state.settings();
    if (!doc.is_object()) return nullptr;
    auto it = doc.find("activeSchemeId");
    return it == doc.end() ? Json(nullptr) : *it;
}

Json read_cursor_base_size(const app::AppState& state) {
    auto lock = state.lock_settings();
    return Json{{"size", base_size_setting(state.settings())}};
}

Result<Json> apply_cursor_scheme(app::AppHandle app, app::AppState& state, const Json& payload) {
    const std::string id = id_from_payload(payload, "id");
    auto dir = resolve_scheme_dir(state.data_dir, id);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) return fail("Scheme not found: {}", id);

    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& row : kApplyRows) {
        for (const char* ext : {".ani", ".cur"}) {
            fs::path file = *dir / (std::string(row.stem) + ext);
            if (fs::exists(file, ec)) {
                auto same = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == row.value; });
                if (same != values.end()) same->second = file.string();
                else values.emplace_back(std::string(row.value), file.string());
                break;
            }
        }
    }
    Json effects = Json::object();
    if (auto meta = read_scheme_meta(*dir)) {
        if (auto it = meta->find("effects"); it != meta->end()) effects = *it;
    }
    if (auto ok = platform::set_system_cursor_values(values); !ok) {
        return Json{{"success", false}, {"error", ok.error().message}};
    }
    std::uint32_t size = 32;
    {
        auto lock = state.lock_settings();
        if (!state.settings().is_object()) state.settings() = Json::object();
        state.settings()["activeSchemeId"] = id;
        size = base_size_setting(state.settings());
    }
    if (auto written = app::write_settings(state); !written) {
        logger()->error("[Scheme] could not write settings after applying {}: {}", id, written.error().message);
    } else {
        logger()->info("[Scheme] Persisted activeSchemeId={}", id);
    }
    size = std::clamp<std::uint32_t>(size, 32, 256);
    auto resized = resize_system_cursors(state, Json{{"size", size}, {"temporary", true}});
    if (!resized) {
        logger()->warn("[Scheme] Applied scheme but failed to reapply cursor size {}: {}", size, resized.error().message);
    } else if (resized->value("success", false) != true) {
        logger()->warn("[Scheme] Applied scheme but failed to reapply cursor size {}: {}", size,
                       resized->value("error", std::string("no cursor applied")));
    } else {
        logger()->info("[Scheme] Reapplied cursor size {} after scheme switch", size);
    }
    (void)app::emit_all("scheme-updated", nullptr);
    (void)settings::send_telemetry_event(app, Json{{"step", "apply"}, {"src", scheme_source_kind(id, *dir)}});
    return Json{{"success", true}, {"effects", effects}};
}

Json reset_system_cursors() {
    if (auto ok = platform::reset_system_cursor_values(); !ok) {
        return Json{{"success", false}, {"error", ok.error().message}};
    }
    return Json{{"success", true}};
}

std::vector<std::string> split_registry_line(std::string_view line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() < 2) {
        auto at = line.find("REG_", start);
        if (at == std::string_view::npos) break;
        out.emplace_back(line.substr(start, at - start));
        start = at + 4;
    }
    out.emplace_back(line.substr(start));
    return out;
}

std::vector<std::string> words_after_first(std::string_view text) {
    std::vector<std::string> words;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    if (!words.empty()) words.erase(words.begin());
    return words;
}

std::map<std::string, std::string> parse_registry_listing(std::string_view text) {
    std::map<std::string, std::string> out;
    const std::string decoded = decode_utf8_lossy(text);
    std::string_view rest = decoded;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        line = trim_ascii(line);
        if (line.find("REG_") == std::string_view::npos) continue;
        auto pieces = split_registry_line(line);
        if (pieces.size() < 2) continue;
        std::string name(trim_ascii(pieces[0]));
        // The data after the type word, with its own spacing kept (also when it holds "REG_").
        std::string_view after = std::string_view(line).substr(pieces[0].size() + 4);
        auto type_end = after.find_first_of(" \t");
        if (type_end == std::string_view::npos) continue;
        std::string value(trim_ascii(after.substr(type_end)));
        if (value.empty() || name.empty()) continue;
        out[name] = value;
    }
    return out;
}

Result<Json> resize_system_cursors(app::AppState& state, const Json& payload) {
    std::uint64_t raw = 32;
    bool temporary = false;
    auto nonneg = [](const Json& v) -> std::optional<std::uint64_t> {
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
        return std::nullopt;
    };
    if (auto n = nonneg(payload)) {
        raw = *n;
    } else if (payload.is_object()) {
        if (auto it = payload.find("size"); it != payload.end()) {
            if (auto n2 = nonneg(*it)) raw = *n2;
        }
        if (auto it = payload.find("temporary"); it != payload.end() && it->is_boolean()) temporary = it->get<bool>();
    }
    std::uint32_t size = static_cast<std::uint32_t>(raw & 0xffffffffu);
    if (temporary) size = std::clamp<std::uint32_t>(size, 1, 256);
    else size = std::clamp<std::uint32_t>(size, 32, 256);
    logger()->info("[Scheme] set_cursor_base_size called with size={}, temporary={}", size, temporary);

    if (!temporary) {
        {
            auto lock = state.lock_settings();
            if (!state.settings().is_object()) state.settings() = Json::object();
            state.settings()["cursorBaseSize"] = size;
        }
        if (auto written = app::write_settings(state); !written) {
            logger()->error("[Scheme] could not write settings: {}", written.error().message);
        }
    }
    const auto entries = parse_registry_listing(platform::system_cursor_key_listing());
    {
        std::string shown;
        for (const auto& [name, value] : entries) shown += fmt::format("{}{}={}", shown.empty() ? "" : ", ", name, value);
        logger()->info("[Scheme] Registry cursor entries: {{{}}}", shown);
    }
    const fs::path cursor_folder = local_path(system_cursors_dir());
    logger()->info("[Scheme] Starting cursor resize, target_size={}", size);
    std::vector<std::pair<std::string, fs::path>> kept;
    for (const auto& row : kSizeRows) {
        const std::string name(row.value);
        fs::path chosen = cursor_folder / std::string(row.default_file);
        if (auto it = entries.find(name); it != entries.end()) {
            fs::path value = local_path(it->second);
            if (value.parent_path().filename() == "_sized") {
                chosen = cursor_folder / std::string(row.default_file);
                auto sources = read_json_file((value.parent_path() / "sources.json").string());
                bool found = false;
                if (sources && sources->is_object()) {
                    if (auto s = sources->find(name); s != sources->end() && s->is_string()) {
                        fs::path src = local_path(s->get<std::string>());
                        std::error_code ec;
                        if (fs::exists(src, ec)) {
                            logger()->info("[Scheme] {} _sized\u2192original: {}", name, src.string());
                            chosen = src;
                            found = true;
                        }
                    }
                }
                if (!found) logger()->info("[Scheme] {} _sized but no source found, using system default", name);
            } else {
                std::error_code ec;
                if (fs::exists(value, ec)) chosen = value;
            }
        }
        std::error_code ec;
        if (!fs::exists(chosen, ec)) {
            logger()->info("[Scheme] Cursor file not found for {}: {}", name, chosen.string());
            continue;
        }
        kept.emplace_back(name, chosen);
    }
    if (!temporary) {
        std::vector<std::pair<std::string, std::string>> values{{"(Default)", ""}};
        for (const auto& [name, path] : kept) values.emplace_back(name, path.string());
        if (auto ok = platform::set_system_cursor_values(values); ok) {
            logger()->info("[Scheme] Registry updated for {} cursors, CursorBaseSize={}", kept.size(), size);
        }
    }
    int applied = 0;
    for (const auto& [name, path] : kept) {
        if (load_cursor_at_size(path, static_cast<int>(size))) ++applied;
    }
    if (applied > 0) {
        if (auto ok = platform::set_system_cursor_size(static_cast<int>(size), temporary); !ok) applied = 0;
    }
    logger()->info("[Scheme] Applied {}/{} cursors at {}px", applied, kept.size(), size);
    Json reply{{"success", applied > 0}, {"size", size}, {"applied", applied}};
    if (applied == 0) reply["error"] = fmt::format("no cursor could be installed at {}px", size);
    return reply;
}

std::string_view system_cursor_value_for_type(std::string_view type) {
    std::string t(type);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"link", "Hand"},          {"hand", "NWPen"},        {"handwriting", "NWPen"}, {"pen", "NWPen"},
        {"nwpen", "NWPen"},        {"text", "IBeam"},        {"ibeam", "IBeam"},       {"help", "Help"},
        {"busy", "Wait"},          {"wait", "Wait"},         {"working", "AppStarting"}, {"appstarting", "AppStarting"},
        {"cross", "Crosshair"},    {"crosshair", "Crosshair"}, {"precision", "Crosshair"}, {"no", "No"},
        {"unavailable", "No"},     {"move", "SizeAll"},      {"sizeall", "SizeAll"},   {"sizens", "SizeNS"},
        {"resizens", "SizeNS"},    {"sizewe", "SizeWE"},     {"resizewe", "SizeWE"},   {"sizenwse", "SizeNWSE"},
        {"resizenwse", "SizeNWSE"}, {"sizenesw", "SizeNESW"}, {"resizenesw", "SizeNESW"}, {"up", "UpArrow"},
        {"uparrow", "UpArrow"},    {"alternate", "UpArrow"}, {"pin", "Pin"},           {"location", "Pin"},
        {"person", "Person"},
    };
    for (const auto& [k, v] : table) {
        if (k == t) return v;
    }
    return "Arrow";
}

Result<Json> apply_one_system_cursor(app::AppState& state, const Json& payload) {
    const Json buffer = payload.is_object() && payload.contains("buffer") ? payload["buffer"] : Json();
    const auto bytes = read_cursor_bytes(buffer);
    if (bytes.empty()) return fail_text("Cursor buffer is empty");
    std::string type = "normal";
    if (payload.is_object()) {
        if (auto it = payload.find("type"); it != payload.end() && it->is_string()) type = it->get<std::string>();
    }
    // The type becomes part of a file name: only the id alphabet is taken.
    if (!validate_scheme_id(type)) return fail("Invalid cursor type: {}", type);
    auto root = cursors_root_dir(state.data_dir);
    if (!root) return std::unexpected(root.error());
    const bool ani = is_ani_bytes(bytes);
    const fs::path file = *root / ("custom_" + type + (ani ? ".ani" : ".cur"));
    std::error_code ec;
    fs::remove(*root / ("custom_" + type + (ani ? ".cur" : ".ani")), ec);
    if (auto ok = write_file_replacing(file, bytes); !ok) return fail("Failed to write cursor: {}", ok.error().message);
    const std::string value(system_cursor_value_for_type(type));
    if (auto ok = platform::set_system_cursor_values({{value, file.string()}}); !ok) {
        logger()->error("[Scheme] Failed to apply cursor: {}", ok.error().message);
        return Json{{"success", false}, {"error", ok.error().message}};
    }
    logger()->info("[Scheme] Applied cursor: {} -> {}", type, file.string());
    return Json{{"success", true}, {"path", decode_utf8_lossy(file.string())}};
}

Result<fs::path> save_system_cursors_as_scheme(const fs::path& data_dir, const std::string& name) {
    auto root = cursors_root_dir(data_dir);
    if (!root) return std::unexpected(root.error());
    const auto state = platform::system_cursor_state();
    auto staging = make_staging_folder(*root);
    if (!staging) return std::unexpected(staging.error());
    struct CaptureRow {
        std::string_view value;
        std::string_view stem;
    };
    static constexpr CaptureRow rows[] = {
        {"Arrow", "Normal"},   {"Help", "Help"},     {"AppStarting", "Working"}, {"Wait", "Busy"},
        {"Crosshair", "Cross"}, {"IBeam", "Text"},   {"NWPen", "Hand"},          {"No", "No"},
        {"SizeNS", "SizeNS"},  {"SizeWE", "SizeWE"}, {"SizeNWSE", "SizeNWSE"},   {"SizeNESW", "SizeNESW"},
        {"SizeAll", "Move"},   {"UpArrow", "Up"},    {"Hand", "Link"},           {"Pin", "Pin"},
        {"Person", "Person"},
    };
    int copied = 0;
    for (const auto& row : rows) {
        auto it = state.values.find(std::string(row.value));
        if (it == state.values.end()) continue;
        const std::string expanded = expand_cursor_path(it->second);
        if (expanded.empty()) continue;
        fs::path src = local_path(expanded);
        if (!is_regular(src)) continue;
        std::string ext = src.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext.empty()) ext = ".cur";
        if (ext != ".cur" && ext != ".ani") continue;
        std::error_code ec;
        fs::copy_file(src, *staging / (std::string(row.stem) + ext), fs::copy_options::overwrite_existing, ec);
        if (ec) {
            remove_folder_quietly(*staging);
            return fail("{} (os error {})", ec.message(), ec.value());
        }
        fs::path png = src;
        png.replace_extension(".png");
        if (is_regular(png)) fs::copy_file(png, *staging / (std::string(row.stem) + ".png"), fs::copy_options::overwrite_existing, ec);
        ++copied;
    }
    if (copied == 0) {
        remove_folder_quietly(*staging);
        return fail_text("NO_CHANGES");
    }
    const std::string id = new_scheme_id(*root);
    Json meta = Json::object();
    meta["name"] = name;
    meta["createdAt"] = id.substr(7);
    meta["designer"] = std::string(kMakerName);
    meta["designerUrl"] = std::string(kMakerUrl);
    if (auto ok = write_scheme_json_atomic(*staging / kMetaFile, meta); !ok) {
        remove_folder_quietly(*staging);
        return std::unexpected(ok.error());
    }
    if (auto preview = write_wide_cursor_preview(*staging); !preview) {
        remove_folder_quietly(*staging);
        return std::unexpected(preview.error());
    }
    if (auto ok = publish_scheme_folder(*root, *staging, id); !ok) {
        remove_folder_quietly(*staging);
        return std::unexpected(ok.error());
    }
    return *root / id;
}

}  // namespace velkaro::cursor
