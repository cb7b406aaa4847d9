// Scheme folder edits: new schemes, the editor's projects, role and meta edits, rename and
// delete.
#include "cursor/scheme_edit.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "cursor/cursor_log.h"
#include "cursor/scheme_store.h"
#include "cursor/scheme_system.h"
#include "kernel/app_state.h"
#include "settings/asset_store.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::cursor {
namespace {

const Json* member(const Json& payload, const char* key) {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& payload, const char* key) {
    const Json* v = member(payload, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// The scheme folder a payload names: the payload itself as a string, or its `key` member.
Result<fs::path> scheme_dir_from(const app::AppState& state, const Json& payload, const char* key) {
    const std::string id = payload.is_string() ? payload.get<std::string>() : string_member(payload, key).value_or("");
    return resolve_scheme_dir(state.data_dir, id);
}

Result<fs::path> existing_scheme(app::AppState& state, const std::string& id) {
    auto dir = resolve_scheme_dir(state.data_dir, id);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) return fail("Scheme not found: {}", id);
    return dir;
}

// Reads meta.json for an edit: missing gives {}, a file that does not parse (or is not
// an object) is refused so that its content is never replaced.
Result<Json> meta_for_edit(const fs::path& dir) {
    auto m = read_scheme_meta_file(dir);
    switch (m.state) {
        case MetaState::Missing: return Json::object();
        case MetaState::Object: return std::move(m.value);
        case MetaState::NotObject:
        case MetaState::Broken: break;
    }
    return fail("meta.json of {} is not a JSON object; it was left unchanged", dir.filename().string());
}

std::string os_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

Json effects_inlined(app::AppState& state, Json effects) {
    settings::inline_asset_refs(effects, settings::assets_dir_in(state.data_dir));
    return effects;
}

// Index from "NNNN.png" / "layer_N.png".
std::optional<long> png_index(const std::string& name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(".png")) return std::nullopt;
    std::string_view digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.empty()) return std::nullopt;
    long v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// Replaces the images of a project folder by `images` (files beyond the new count go).
void write_project_images(const fs::path& folder, const Json& images, bool frames) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".png")) {
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        auto bytes = decode_image_string(images[i]);
        if (!bytes) continue;
        const std::string name = frames ? fmt::format("{:04}.png", i) : fmt::format("layer_{}.png", i);
        if (auto ok = write_file_replacing(folder / name, *bytes); !ok) {
            logger()->warn("[Scheme] could not write {}: {}", (folder / name).string(), ok.error().message);
        }
    }
}

Result<Json> read_project_images(const fs::path& folder, std::string_view prefix) {
    Json out = Json::array();
    std::error_code ec;
    if (!fs::exists(folder, ec)) return out;
    std::vector<std::pair<long, fs::path>> files;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail_text(os_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (it->path().extension() != ".png" || name == ".png") continue;
        if (auto idx = png_index(name, prefix)) files.emplace_back(*idx, it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& [idx, path] : files) {
        auto bytes = read_file(path);
        if (bytes) out.push_back(data_url_png(*bytes));
    }
    return out;
}

void write_role_cursor(const fs::path& dir, const std::string& role, const std::vector<std::uint8_t>& bytes,
                       Result<void>& result) {
    const bool ani = is_ani_bytes(bytes);
    std::error_code ec;
    fs::remove(dir / (role + (ani ? ".cur" : ".ani")), ec);
    result = write_file_replacing(dir / (role + (ani ? ".ani" : ".cur")), bytes);
}

// A new scheme's folder while it fills: the cursors root and the staging folder in it.
struct SchemeStaging {
    fs::path root;
    fs::path folder;
    // Removes the half-filled folder and hands the error on.
    std::unexpected<Error> abandon(const Error& e) const {
        remove_folder_quietly(folder);
        return std::unexpected(e);
    }
};

Result<SchemeStaging> open_scheme_staging(const app::AppState& state) {
    auto root = cursors_root_dir(state.data_dir);
    if (!root) return std::unexpected(root.error());
    auto staging = make_staging_folder(*root);
    if (!staging) return std::unexpected(staging.error());
    return SchemeStaging{std::move(*root), std::move(*staging)};
}

}  // namespace

Result<Json> save_editor_scheme(app::AppState& state, const Json& payload) {
    auto staged = open_scheme_staging(state);
    if (!staged) return std::unexpected(staged.error());
    const fs::path& root = staged->root;
    const fs::path& staging = staged->folder;
    std::vector<std::pair<std::string, std::size_t>> saved_cursors;  // file name, bytes
    if (const Json* icons = member(payload, "icons"); icons && icons->is_array()) {
        for (const auto& icon : *icons) {
            std::string type = "Normal";
            if (icon.is_object()) {
                if (auto it = icon.find("type"); it != icon.end() && it->is_string()) type = it->get<std::string>();
            }
            auto role = role_from_type(type);
            if (!role || !validate_scheme_id(*role)) continue;
            if (icon.is_object() && icon.contains("buffer")) {
                auto bytes = read_cursor_bytes(icon["buffer"]);
                if (!bytes.empty()) {
                    Result<void> written;
                    write_role_cursor(staging, *role, bytes, written);
                    if (!written) return staged->abandon(written.error());
                    saved_cursors.emplace_back(*role + (is_ani_bytes(bytes) ? ".ani" : ".cur"), bytes.size());
                }
            }
            if (icon.is_object() && icon.contains("pngDataUrl")) {
                if (auto png = decode_image_string(icon["pngDataUrl"])) {
                    if (auto ok = write_file_replacing(staging / (*role + ".png"), *png); !ok) return staged->abandon(ok.error());
                }
            }
        }
    }
    const std::string id = new_scheme_id(root);
    Json meta = Json::object();
    meta["id"] = id;
    meta["name"] = string_member(payload, "name").value_or(std::string(kDefaultSchemeName));
    meta["createdAt"] = id.substr(7);
    const Json* effects = member(payload, "effects");
    meta["effects"] = effects ? *effects : Json::object();
    meta["utilityStyle"] = string_member(payload, "utilityStyle").value_or(std::string(kDefaultUtilityStyle));
    if (auto src = string_member(payload, "source"); src && (*src == "ai" || *src == "editor")) meta["source"] = *src;
    if (auto d = string_member(payload, "designer")) {
        std::string cut(trim_ascii(cut_utf8_bytes(*d, 50)));
        if (!cut.empty()) meta["designer"] = cut;
    }
    if (auto u = string_member(payload, "designerUrl"); u && is_valid_designer_url(*u)) meta["designerUrl"] = *u;
    auto tags = normalize_scheme_tags(member(payload, "tags"));
    if (!tags.empty()) meta["tags"] = tags;
    if (auto ok = write_scheme_json_atomic(staging / kMetaFile, meta); !ok) return staged->abandon(ok.error());
    if (auto ok = publish_scheme_folder(root, staging, id); !ok) return staged->abandon(ok.error());
    const fs::path folder = root / id;
    for (const auto& [name, size] : saved_cursors) logger()->info("[Scheme] Saved cursor: {} ({} bytes)", (folder / name).string(), size);
    logger()->info("[Scheme] Scheme saved: {} with utilityStyle={} at {}", id, meta["utilityStyle"].get<std::string>(), folder.string());
    return Json{{"success", true}, {"id", id}};
}

Result<Json> save_scheme_project(app::AppState& state, const Json& payload) {
    const std::string id = payload.is_object() ? string_member(payload, "schemeId").value_or("") : "";
    auto dir = resolve_scheme_dir(state.data_dir, id);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) return fail("Scheme dir not found: {}", dir->string());
    if (const Json* manifest = member(payload, "manifest")) {
        if (auto ok = write_scheme_json_atomic(*dir / "project.json", *manifest); !ok) {
            return fail("Failed to write project.json: {}", ok.error().message);
        }
    }
    if (const Json* frames = member(payload, "frames"); frames && frames->is_array()) {
        write_project_images(*dir / "project_frames", *frames, true);
    }
    if (const Json* layers = member(payload, "layerImages"); layers && layers->is_array()) {
        write_project_images(*dir / "project_layers", *layers, false);
    }
    if (const Json* mask = member(payload, "mask")) {
        if (auto bytes = decode_image_string(*mask)) (void)write_file_replacing(*dir / "project_mask.png", *bytes);
    }
    logger()->info("[Scheme] Project file saved for scheme {}", id);
    return Json{{"success", true}};
}

Result<Json> load_scheme_project(app::AppState& state, const Json& payload) {
    auto dir = scheme_dir_from(state, payload, "schemeId");
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    if (!fs::exists(*dir / "project.json", ec)) return Json{{"exists", false}};
    auto text = read_file(*dir / "project.json");
    if (!text) return fail("Failed to read project.json: {}", text.error().message);
    auto manifest = parse_json(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!manifest) return fail("Invalid project.json: {}", manifest.error().message);
    auto frames = read_project_images(*dir / "project_frames", "");
    if (!frames) return std::unexpected(frames.error());
    auto layers = read_project_images(*dir / "project_layers", "layer_");
    if (!layers) return std::unexpected(layers.error());
    Json mask = nullptr;
    if (auto bytes = read_file(*dir / "project_mask.png")) mask = data_url_png(*bytes);
    logger()->info("[Scheme] Project file loaded for scheme {}, {} frames, {} layers", dir->filename().string(), frames->size(),
                   layers->size());
    Json reply = Json::object();
    reply["exists"] = true;
    reply["manifest"] = std::move(*manifest);
    reply["frames"] = std::move(*frames);
    reply["layerImages"] = std::move(*layers);
    reply["mask"] = std::move(mask);
    return reply;
}

Result<Json> update_scheme_role(app::AppState& state, const Json& payload) {
    const std::string id = string_member(payload, "schemeId").value_or("");
    auto dir = existing_scheme(state, id);
    if (!dir) return std::unexpected(dir.error());
    const std::string type = string_member(payload, "type").value_or("Normal");
    auto role = role_from_type(type);
    if (!role) return fail("Invalid cursor type: {}", type);
    for (const char* ext : {".cur", ".ani", ".png"}) {
        auto guarded = resolve_scheme_file(state.data_dir, id, *role + ext);
        if (!guarded) return std::unexpected(guarded.error());
    }
    if (const Json* buffer = member(payload, "buffer")) {
        auto bytes = read_cursor_bytes(*buffer);
        if (!bytes.empty()) {
            Result<void> written;
            write_role_cursor(*dir, *role, bytes, written);
            if (!written) return fail("Failed to write cursor: {}", written.error().message);
            const char* ext = is_ani_bytes(bytes) ? ".ani" : ".cur";
            logger()->info("[Scheme] Updated scheme icon: {} ({} bytes, {})", (*dir / (*role + ext)).string(), bytes.size(), ext);
        }
    }
    if (const Json* png = member(payload, "pngDataUrl")) {
        if (auto bytes = decode_image_string(*png)) {
            if (auto ok = write_file_replacing(*dir / (*role + ".png"), *bytes); !ok) return std::unexpected(ok.error());
            logger()->info("[Scheme] Updated scheme preview: {}", (*dir / (*role + ".png")).string());
        }
    }
    if (const Json* hotspot = member(payload, "hotspot")) {
        auto meta = meta_for_edit(*dir);
        if (!meta) return std::unexpected(meta.error());
        if (!(*meta)["hotspots"].is_object()) (*meta)["hotspots"] = Json::object();
        (*meta)["hotspots"][*role] = *hotspot;
        if (auto ok = write_scheme_json_atomic(*dir / kMetaFile, *meta); !ok) return std::unexpected(ok.error());
        logger()->info("[Scheme] Updated scheme hotspot for {}: {}", *role, hotspot->dump());
    }
    return Json{{"success", true}};
}

Result<Json> recolor_scheme_files(app::AppState& state, const Json& payload) {
    const std::string id = string_member(payload, "schemeId").value_or("");
    auto dir = existing_scheme(state, id);
    if (!dir) return std::unexpected(dir.error());
    int updated = 0;
    if (const Json* cursors = member(payload, "cursors"); cursors && cursors->is_array()) {
        for (const auto& c : *cursors) {
            if (!c.is_object()) continue;
            auto type = c.find("type");
            auto url = c.find("url");
            if (type == c.end() || !type->is_string() || url == c.end() || !url->is_string()) continue;
            auto role = role_from_type(type->get<std::string>());
            if (!role) continue;
            auto target = resolve_scheme_file(state.data_dir, id, *role + ".png");
            if (!target) continue;
            auto bytes = decode_image_string(*url);
            if (!bytes) continue;
            if (write_file_replacing(*target, *bytes)) ++updated;
        }
    }
    logger()->info("[Scheme] Recolored {} cursors in scheme {}", updated, id);
    return Json{{"success", true}, {"updated", updated}};
}

Result<Json> copy_scheme_cursor(app::AppState& state, const Json& payload) {
    const std::string target_id = string_member(payload, "targetSchemeId").value_or("");
    const std::string source_id = string_member(payload, "sourceSchemeId").value_or("");
    auto target = resolve_scheme_dir(state.data_dir, target_id);
    if (!target) return std::unexpected(target.error());
    auto source = resolve_scheme_dir(state.data_dir, source_id);
    if (!source) return std::unexpected(source.error());
    const std::string type = string_member(payload, "cursorType").value_or("");
    if (type.empty()) return fail_text("Missing targetSchemeId, sourceSchemeId, or cursorType");
    auto role = role_from_type(type);
    if (!role) return fail("Invalid cursor type: {}", type);
    std::error_code ec;
    if (!fs::is_directory(*source, ec)) return fail("Source scheme not found: {}", source_id);
    if (!fs::is_directory(*target, ec)) return fail("Target scheme not found: {}", target_id);
    // Copy into temporaries first so that a failed copy leaves the target as it was.
    std::vector<std::pair<fs::path, fs::path>> staged;  // temp -> final
    std::vector<fs::path> removals;
    auto cleanup = [&] {
        for (const auto& [tmp, final] : staged) fs::remove(tmp, ec);
    };
    for (const char* ext : {".cur", ".ani", ".png"}) {
        const std::string name = *role + ext;
        auto src = resolve_scheme_file(state.data_dir, source_id, name);
        auto dst = resolve_scheme_file(state.data_dir, target_id, name);
        if (!src || !dst) {
            cleanup();
            return std::unexpected(!src ? src.error() : dst.error());
        }
        if (fs::exists(*src, ec)) {
            fs::path tmp = *target / ("." + name + ".copy");
            std::error_code cec;
            fs::copy_file(*src, tmp, fs::copy_options::overwrite_existing, cec);
            if (cec) {
                cleanup();
                return fail("Failed to copy {}: {}", name, os_text(cec));
            }
            staged.emplace_back(tmp, *dst);
        } else {
            removals.push_back(*dst);
        }
    }
    for (const auto& [tmp, final] : staged) {
        std::error_code rec;
        fs::rename(tmp, final, rec);
        if (rec) {
            cleanup();
            return fail("Failed to copy {}: {}", final.filename().string(), os_text(rec));
        }
    }
    for (const auto& p : removals) fs::remove(p, ec);
    if (auto src_meta = read_scheme_meta(*source)) {
        auto hs = src_meta->find("hotspots");
        if (hs != src_meta->end() && hs->is_object() && hs->contains(*role)) {
            if (auto meta = meta_for_edit(*target)) {
                if (!(*meta)["hotspots"].is_object()) (*meta)["hotspots"] = Json::object();
                (*meta)["hotspots"][*role] = (*hs)[*role];
                (void)write_scheme_json_atomic(*target / kMetaFile, *meta);
            }
        }
    }
    logger()->info("[Scheme] Replaced cursor {} in {} from {}", *role, target_id, source_id);
    return Json{{"success", true}};
}

Result<Json> update_scheme_meta_fields(app::AppState& state, const Json& payload) {
    const std::string id = string_member(payload, "schemeId").value_or("");
    auto dir = existing_scheme(state, id);
    if (!dir) return std::unexpected(dir.error());
    auto meta = meta_for_edit(*dir);
    if (!meta) return std::unexpected(meta.error());
    Json& m = *meta;
    if (auto v = string_member(payload, "utilityStyle")) m["utilityStyle"] = *v;
    if (auto v = string_member(payload, "designer")) m["designer"] = cut_utf8_bytes(*v, 50);
    if (auto v = string_member(payload, "designerUrl")) {
        if (v->empty()) m.erase("designerUrl");
        else if (is_valid_designer_url(*v)) m["designerUrl"] = *v;
    }
    const Json* groups = member(payload, "groups");
    const Json* group = member(payload, "group");
    if ((groups && groups->is_array()) || (group && group->is_string())) {
        auto g = normalize_scheme_groups(groups, group);
        if (g.empty()) {
            m.erase("group");
            m.erase("groups");
        } else {
            m["groups"] = g;
            m["group"] = g.front();
        }
    }
    if (const Json* tags = member(payload, "tags")) {
        auto t = normalize_scheme_tags(tags);
        if (t.empty()) m.erase("tags");
        else m["tags"] = t;
    }
    if (auto ok = write_scheme_json_atomic(*dir / kMetaFile, m); !ok) return std::unexpected(ok.error());
    logger()->info("[Scheme] Updated scheme meta for {}", id);
    return Json{{"success", true}};
}

Result<Json> rename_scheme_meta(app::AppState& state, const Json& payload) {
    const std::string id = string_member(payload, "id").value_or("");
    auto dir = resolve_scheme_dir(state.data_dir, id);
    if (!dir) return std::unexpected(dir.error());
    if (auto meta = read_scheme_meta(*dir)) {
        (*meta)["name"] = string_member(payload, "name").value_or("");
        if (auto ok = write_scheme_json_atomic(*dir / kMetaFile, *meta); !ok) return std::unexpected(ok.error());
    }
    return Json{{"success", true}};
}

Result<Json> delete_scheme_folder(app::AppState& state, const Json& payload) {
    auto dir = scheme_dir_from(state, payload, "id");
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    if (fs::exists(*dir, ec)) {
        remove_folder_quietly(*dir);
        if (!fs::exists(*dir, ec)) logger()->info("[Scheme] Deleted scheme: {}", dir->filename().string());
    }
    return Json{{"success", true}};
}

Result<Json> save_current_scheme(app::AppState& state, const Json& payload) {
    std::string name = "My Scheme";
    if (payload.is_string()) name = payload.get<std::string>();
    else if (auto n = string_member(payload, "name")) name = *n;
    auto folder = save_system_cursors_as_scheme(state.data_dir, name);
    if (!folder) {
        if (folder.error().message == "NO_CHANGES") return Json{{"success", false}, {"reason", "NO_CHANGES"}};
        return std::unexpected(folder.error());
    }
    const std::string id = folder->filename().string();
    const Json* eff = member(payload, "effects");
    Json effects = effects_inlined(state, eff ? *eff : Json::object());
    auto meta = meta_for_edit(*folder);
    if (!meta) return std::unexpected(meta.error());
    (*meta)["effects"] = std::move(effects);
    if (auto ok = write_scheme_json_atomic(*folder / kMetaFile, *meta); !ok) {
        return fail("scheme {} was saved but its effects could not be stored: {}", id, ok.error().message);
    }
    logger()->info("[Scheme] Saved '{}' -> {}", name, id);
    return Json{{"success", true}, {"schemeId", id}};
}

Result<Json> save_cursor_set_scheme(app::AppState& state, const Json& payload) {
    static const std::array<std::string_view, 21> kRoles{
        "Normal", "Help",   "Working", "Busy",      "Text", "Hand",     "Move", "Link",     "SizeNS", "SizeWE", "SizeNWSE",
        "SizeNESW", "Cross", "Up",     "Pin",       "Person", "Precision", "Pen", "Alternate", "Location", "No"};
    std::string name = "Character set";
    if (auto n = string_member(payload, "name")) {
        std::string t = trim_unicode_space(*n);
        if (!t.empty()) name = t;
    }
    const Json* states = member(payload, "states");
    if (!states || !states->is_array()) return fail_text("states[] required");
    if (states->empty()) return fail_text("states[] is empty");
    // Check every state before anything is written.
    struct Decoded {
        std::string role;
        std::vector<std::uint8_t> cur;
        std::optional<std::vector<std::uint8_t>> preview;
        std::optional<Json> hotspot;
    };
    std::vector<Decoded> decoded;
    for (const auto& s : *states) {
        Decoded d;
        if (s.is_object()) {
            if (auto it = s.find("file"); it != s.end() && it->is_string()) d.role = it->get<std::string>();
        }
        if (std::find(kRoles.begin(), kRoles.end(), d.role) == kRoles.end()) return fail("unknown cursor state '{}'", d.role);
        std::string cur_text;
        if (auto it = s.find("cur"); it != s.end() && it->is_string()) cur_text = it->get<std::string>();
        auto cur = base64_decode_lenient(cur_text);
        if (!cur) return std::unexpected(cur.error());
        if (cur->size() < 22) return fail("{}: .cur data too short", d.role);
        d.cur = std::move(*cur);
        if (auto it = s.find("preview"); it != s.end() && it->is_string()) {
            auto p = base64_decode_lenient(it->get<std::string>());
            if (!p) return std::unexpected(p.error());
            d.preview = std::move(*p);
        }
        if (auto it = s.find("hotspot"); it != s.end()) d.hotspot = *it;
        decoded.push_back(std::move(d));
    }
    auto staged = open_scheme_staging(state);
    if (!staged) return std::unexpected(staged.error());
    const fs::path& root = staged->root;
    const fs::path& staging = staged->folder;
    Json hotspots = Json::object();
    for (const auto& d : decoded) {
        if (auto ok = write_file_replacing(staging / (d.role + ".cur"), d.cur); !ok) return staged->abandon(ok.error());
        if (d.preview) {
            if (auto ok = write_file_replacing(staging / (d.role + ".png"), *d.preview); !ok) return staged->abandon(ok.error());
        }
        if (d.hotspot) hotspots[d.role] = *d.hotspot;
    }
    const std::string id = new_scheme_id(root);
    Json meta = Json::object();
    meta["name"] = name;
    meta["createdAt"] = id.substr(7);
    meta["designer"] = std::string(kMakerName) + " AI character set";
    meta["designerUrl"] = std::string(kMakerUrl);
    meta["hotspots"] = hotspots;
    if (const Json* extra = member(payload, "meta"); extra && extra->is_object()) {
        for (const auto& [k, v] : extra->items()) {
            if (k == "name" || k == "createdAt" || k == "hotspots") continue;
            meta[k] = v;
        }
    }
    if (auto ok = write_scheme_json_atomic(staging / kMetaFile, meta); !ok) return staged->abandon(ok.error());
    if (auto ok = publish_scheme_folder(root, staging, id); !ok) return staged->abandon(ok.error());
    logger()->info("[Scheme] Saved character set '{}' -> {} ({} states)", name, id, states->size());
    return Json{{"success", true}, {"schemeId", id}};
}

Result<Json> update_scheme_effects(app::AppState& state, const Json& payload) {
    const std::string id = payload.is_object() ? string_member(payload, "id").value_or("") : "";
    const Json* eff = member(payload, "effects");
    Json effects = effects_inlined(state, eff ? *eff : Json::object());
    auto dir = resolve_scheme_dir(state.data_dir, id);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    if (!fs::exists(*dir / kMetaFile, ec)) return fail("Scheme meta not found: {}", id);
    auto meta = meta_for_edit(*dir);
    if (!meta) return std::unexpected(meta.error());
    (*meta)["effects"] = std::move(effects);
    if (auto ok = write_scheme_json_atomic(*dir / kMetaFile, *meta); !ok) return std::unexpected(ok.error());
    logger()->info("[Scheme] Updated effects for {}", id);
    return Json{{"success", true}};
}

}  // namespace velkaro::cursor
