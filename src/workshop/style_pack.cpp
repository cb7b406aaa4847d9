// Style packs: import from a ZIP or bytes, export, listing and deletion of the custom
// styles.
#include "workshop/style_pack.h"

#include <algorithm>
#include <fstream>

#include "cursor/scheme_store.h"
#include "cursor/zip_archive.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"
#include "workshop/svg_template.h"

namespace velkaro::workshop {
namespace {

auto logger() { return log_for("cmd_ugc"); }

std::string os_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

constexpr std::string_view kExportDescription =
    "Edit the SVG files in the templates/ folder, then re-zip all files and import into Velkaro.";

constexpr std::string_view kReadme =
    "# Velkaro Style Pack\n"
    "\n"
    "Edit the SVG files in any design tool (Figma, Illustrator, etc.).\n"
    "用任何设计工具编辑 SVG 文件（Figma、Illustrator 等）。\n"
    "\n"
    "## Color Convention / 颜色约定\n"
    "\n"
    "| Color       | Meaning                    |\n"
    "|-------------|----------------------------|\n"
    "| #FF6600     | Primary color (auto-mapped to user's chosen color) |\n"
    "| #FFFFFF     | Stroke color (auto-mapped to user's chosen outline) |\n"
    "\n"
    "Keep these colors in your final SVG export. Velkaro will automatically\n"
    "replace them with dynamic user colors on import.\n"
    "请在最终导出的 SVG 中保留这两个颜色，Velkaro 导入时会自动替换为动态用户配色。\n"
    "\n"
    "## How to use / 使用方法\n"
    "\n"
    "1. Edit SVGs in Figma/Illustrator\n"
    "2. Export SVGs, overwrite original files\n"
    "3. Zip all files → Import in Velkaro\n";

std::string data_url(const std::vector<std::uint8_t>& bytes) { return "data:image/png;base64," + base64_encode(bytes); }

// A file of a style folder named by the manifest: inside the folder also after links
// are followed.
std::optional<fs::path> style_file(const fs::path& folder, std::string_view rel) {
    auto joined = safe_join(folder, rel);
    if (!joined) return std::nullopt;
    std::error_code ec;
    auto canon = fs::canonical(*joined, ec);
    if (ec) return std::nullopt;
    auto root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    auto rel_path = canon.lexically_relative(root);
    if (rel_path.empty() || *rel_path.begin() == "..") return std::nullopt;
    if (!fs::is_regular_file(canon, ec)) return std::nullopt;
    return canon;
}

struct Unpacked {
    std::string id;
    std::string name;
};

// Unpacks every entry (after `prefix`) into a new style folder; nothing stays on failure.
// `from_bytes` names the pack file of an import from bytes, for the log lines.
Result<Json> unpack_style(const fs::path& data_dir, const cursor::ZipReader& zip, const std::string& prefix,
                          const std::string& style_name, const std::optional<std::string>& from_bytes) {
    const fs::path styles = data_dir / "styles";
    std::error_code ec;
    fs::create_directories(styles, ec);
    if (ec) return fail_text(os_text(ec));
    const fs::path staging = styles / ("." + temp_file_name("style"));
    if (!fs::create_directory(staging, ec)) return fail_text(ec ? os_text(ec) : "could not create the style folder");
    auto abandon = [&](std::string text) -> Result<Json> {
        cursor::remove_folder_quietly(staging);
        if (from_bytes) {
            logger()->warn("[StylePack] {} (file {})", text, *from_bytes);
        } else {
            logger()->warn("[StylePack] {}", text);
        }
        return fail_text(std::move(text));
    };
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
        auto info = zip.entry(i);
        if (!info) return abandon(info.error().message);
        std::string name = info->name;
        if (name.empty() || name == "/") continue;
        if (!prefix.empty()) {
            if (name == prefix) continue;
            if (name.starts_with(prefix)) name = name.substr(prefix.size());
        }
        if (info->is_symlink) return abandon("Unsafe path in pack, refusing to import: " + info->name);
        auto target = safe_join(staging, name);
        if (!target) return abandon("Unsafe path in pack, refusing to import: " + info->name);
        if (info->is_dir) {
            fs::create_directories(*target, ec);
            if (ec) return abandon(os_text(ec));
            continue;
        }
        fs::create_directories(target->parent_path(), ec);
        if (ec) return abandon(os_text(ec));
        auto bytes = zip.read(i, std::nullopt, kStylePackMaxEntryBytes, total, kStylePackMaxTotalBytes);
        if (!bytes) return abandon("Style pack refused: " + bytes.error().message + ": " + info->name);
        if (bytes->size() > (1u << 20) && bytes->size() / std::max<std::uint64_t>(info->compressed_size, 1) > kStylePackMaxRatio) {
            return abandon("Style pack refused: entry compressed beyond the allowed ratio: " + info->name);
        }
        std::ofstream out(*target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        if (!out) return abandon(fmt::format("could not write {}", target->string()));
    }
    std::string id;
    for (long long ms = unique_clock_id_ms();; ms = unique_clock_id_ms()) {
        id = fmt::format("custom_{}", ms);
        if (!fs::exists(styles / id, ec)) break;
    }
    fs::rename(staging, styles / id, ec);
    if (ec) return abandon(os_text(ec));
    if (from_bytes) {
        logger()->info("[StylePack] Imported '{}' as {} (from bytes {}, prefix={})", style_name, id, *from_bytes, prefix);
    } else {
        logger()->info("[StylePack] Imported '{}' as {}", style_name, id);
    }
    return Json{{"success", true}, {"id", id}, {"name", style_name}};
}

Result<std::string> read_manifest_entry(const cursor::ZipReader& zip, std::uint64_t index) {
    std::uint64_t total = 0;
    auto bytes = zip.read(index, std::nullopt, kStylePackMaxEntryBytes, total, kStylePackMaxTotalBytes);
    if (!bytes) return std::unexpected(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text)) return fail_text("stream did not contain valid UTF-8");
    return text;
}

// `from_bytes` (the pack's file name) also finds a manifest inside a folder of the pack.
Result<Json> import_from(const fs::path& data_dir, const cursor::ZipReader& zip, const std::optional<std::string>& from_bytes) {
    const bool any_depth = from_bytes.has_value();
    if (zip.entry_count() > kStylePackMaxEntries) return fail("Style pack refused: more than {} entries", kStylePackMaxEntries);
    std::optional<std::uint64_t> manifest;
    std::string prefix;
    for (std::uint64_t i = 0; i < zip.entry_count() && !manifest; ++i) {
        auto info = zip.entry(i);
        if (!info) continue;
        if (info->name == "manifest.json") {
            manifest = i;
        } else if (any_depth && info->name.ends_with("/manifest.json")) {
            manifest = i;
            prefix = info->name.substr(0, info->name.size() - std::string_view("manifest.json").size());
        }
    }
    if (!manifest) {
        return fail_text(any_depth ? "manifest.json not found in ZIP (checked root and subfolders)" : "manifest.json not found in pack");
    }
    auto text = read_manifest_entry(zip, *manifest);
    if (!text) return std::unexpected(text.error());
    auto doc = parse_json(*text);
    if (!doc) return fail("Invalid manifest.json: {}", doc.error().message);
    std::string name = "Custom Style";
    if (doc->is_object()) {
        if (auto it = doc->find("name"); it != doc->end() && it->is_string()) name = it->get<std::string>();
    }
    return unpack_style(data_dir, zip, prefix, name, from_bytes);
}

}  // namespace

std::optional<fs::path> safe_join(const fs::path& base, std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (s.starts_with("/")) return std::nullopt;                                   // root, share or device
    if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;  // drive
    fs::path out = base;
    bool named = false;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto end = s.find('/', start);
        if (end == std::string::npos) end = s.size();
        const std::string part = s.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") {
            if (part.find(':') != std::string::npos) return std::nullopt;  // a stream or drive inside
            out /= part;
            named = true;
        }
        start = end + 1;
    }
    if (!named) return std::nullopt;
    return out;
}

bool is_valid_style_id(std::string_view id) {
    if (id.empty() || id.back() == ' ' || id.back() == '.') return false;
    std::string stem(id.substr(0, id.find('.')));
    while (!stem.empty() && std::isspace(static_cast<unsigned char>(stem.back()))) stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return false;
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9') return false;
    auto joined = safe_join(fs::path(), id);
    if (!joined) return false;
    return std::distance(joined->begin(), joined->end()) == 1;
}

Result<Json> import_style_pack(const fs::path& data_dir, const fs::path& pack) {
    std::error_code ec;
    if (!fs::exists(fs::status(pack, ec)) || ec) return fail_text("File not found");
    auto zip = cursor::ZipReader::open_file(pack);
    if (!zip) return fail("Invalid ZIP: {}", zip.error().message);
    return import_from(data_dir, *zip, std::nullopt);
}

Result<Json> import_style_pack_bytes(const fs::path& data_dir, std::string_view file_name, std::vector<std::uint8_t> bytes) {
    if (bytes.size() > kStylePackMaxBytesArg) return fail("Style pack refused: larger than {} bytes", kStylePackMaxBytesArg);
    logger()->info("[StylePack] importing {} ({} bytes)", file_name, bytes.size());
    auto zip = cursor::ZipReader::open_bytes(std::move(bytes));
    if (!zip) return fail("Invalid ZIP: {}", zip.error().message);
    return import_from(data_dir, *zip, std::string(file_name));
}

Result<Json> export_style_pack(const fs::path& data_dir, std::string_view style_id, std::string_view templates_json) {
    if (!is_valid_style_id(style_id)) return fail("Invalid style id: {}", style_id);
    // The description is checked before anything is touched: a bad one leaves an earlier
    // export as it was.
    auto doc = parse_json(templates_json);
    if (!doc) return fail("Invalid JSON: {}", doc.error().message);
    if (!doc->is_object() || !doc->contains("templates") || !(*doc)["templates"].is_object()) return fail_text("No templates found");
    const fs::path exports = data_dir / "exports";
    const fs::path folder = exports / std::string(style_id);
    std::error_code ec;
    fs::create_directories(exports, ec);
    if (ec) return fail_text(os_text(ec));
    const fs::path staging = exports / ("." + temp_file_name("export"));
    fs::create_directory(staging, ec);
    if (ec) return fail_text(os_text(ec));
    auto abandon = [&](std::string text) -> Result<Json> {
        cursor::remove_folder_quietly(staging);
        return fail_text(std::move(text));
    };
    Json files = Json::object();
    std::optional<Json> industrial;
    for (const auto& [key, value] : (*doc)["templates"].items()) {
        if (!key.empty() && key.front() == '_') {
            if (key == "_industrial") industrial = value;
            continue;
        }
        if (!is_valid_style_id(key)) {
            logger()->warn("[StylePack] export: skipping template with unsafe key {}", Json(key).dump());
            continue;
        }
        if (!value.is_string()) continue;
        std::string svg = value.get<std::string>();
        for (auto [ph, val] : {std::pair<std::string_view, std::string_view>{"{COLOR}", "#FF6600"}, {"{STROKE}", "#FFFFFF"},
                               {"{SW}", "1.5"}, {"{SW_BOLD}", "3"}, {"{SW_MEGA}", "6"}, {"{ROTATION}", "0"}})
            svg = replace_every(svg, ph, val);
        const std::string file = key + ".svg";
        std::ofstream(staging / file, std::ios::binary | std::ios::trunc) << svg;
        if (!fs::exists(staging / file, ec)) return abandon(fmt::format("could not write {}", file));
        files[key] = file;
    }
    Json manifest = Json::object();
    manifest["name"] = doc->contains("name") ? (*doc)["name"] : Json(std::string(style_id));
    manifest["author"] = doc->contains("author") ? (*doc)["author"] : Json("Designer");
    manifest["description"] = std::string(kExportDescription);
    if (industrial) manifest["_meta"] = Json{{"_industrial", *industrial}};
    manifest["template_files"] = files;
    auto text = dump_json(manifest, 2);
    if (!text) return abandon(text.error().message);
    {
        std::ofstream m(staging / "manifest.json", std::ios::binary | std::ios::trunc);
        m << *text;
        std::ofstream r(staging / "README.md", std::ios::binary | std::ios::trunc);
        r << kReadme;
        if (!m || !r) return abandon("could not write the export files");
    }
    // Swap the new folder in for the old one.
    const fs::path old = exports / ("." + temp_file_name("old"));
    const bool had_old = fs::exists(folder, ec);
    if (had_old) {
        fs::rename(folder, old, ec);
        if (ec) return abandon(os_text(ec));
    }
    fs::rename(staging, folder, ec);
    if (ec) {
        if (had_old) fs::rename(old, folder, ec);
        return abandon("could not put the export in place");
    }
    if (had_old) cursor::remove_folder_quietly(old);
    logger()->info("[StylePack] Exported '{}' to {}", style_id, folder.string());
    return Json{{"success", true}, {"path", folder.string()}};
}

Json get_custom_styles(const fs::path& data_dir) {
    Json out = Json::array();
    const fs::path styles = data_dir / "styles";
    std::error_code ec;
    fs::directory_iterator it(styles, ec);
    if (ec) return out;
    std::vector<fs::path> folders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code dec;
        if (!it->is_directory(dec) || it->is_symlink(dec)) continue;
        if (it->path().filename().string().starts_with(".")) continue;  // staging folders
        folders.push_back(it->path());
    }
    for (const auto& folder : folders) {
        auto text = cursor::read_file(folder / "manifest.json");
        if (!text) continue;
        std::string s(text->begin(), text->end());
        if (!is_valid_utf8(s)) continue;
        auto manifest = parse_json(s);
        if (!manifest) continue;
        const std::string id = decode_utf8_lossy(folder.filename().string());
        const bool obj = manifest->is_object();
        auto str = [&](const char* key) -> std::optional<std::string> {
            if (!obj) return std::nullopt;
            auto f = manifest->find(key);
            return f != manifest->end() && f->is_string() ? std::optional<std::string>(f->get<std::string>()) : std::nullopt;
        };
        Json style = Json::object();
        style["id"] = id;
        style["name"] = str("name").value_or(id);
        style["author"] = str("author").value_or("Unknown");
        if (auto p = style_file(folder, "preview.png")) {
            auto bytes = cursor::read_file(*p);
            style["preview"] = bytes ? Json(data_url(*bytes)) : Json(nullptr);
        } else {
            style["preview"] = nullptr;
        }
        Json templates = Json::object();
        Json pngs = Json::object();
        if (obj) {
            if (auto pt = manifest->find("pngTemplates"); pt != manifest->end() && pt->is_object()) {
                for (const auto& [key, value] : pt->items()) {
                    if (!value.is_string()) continue;
                    auto p = style_file(folder, value.get<std::string>());
                    if (!p) continue;
                    if (auto bytes = cursor::read_file(*p)) pngs[key] = data_url(*bytes);
                }
            }
            if (auto t = manifest->find("templates"); t != manifest->end() && t->is_object()) {
                for (const auto& [key, value] : t->items()) {
                    const bool underscore = !key.empty() && key.front() == '_';
                    if (value.is_string() && !underscore) {
                        // Every listed SVG is made safe; colourable ones are kept as they are otherwise.
                        const std::string& svg = value.get_ref<const std::string&>();
                        templates[key] = svg.find("{COLOR}") != std::string::npos ? sanitize_svg(svg) : prepare_svg_template(svg);
                    } else {
                        templates[key] = value;
                    }
                }
            }
            if (auto tf = manifest->find("template_files"); tf != manifest->end() && tf->is_object()) {
                for (const auto& [key, value] : tf->items()) {
                    if (!value.is_string()) continue;
                    auto p = style_file(folder, value.get<std::string>());
                    if (!p) continue;
                    auto bytes = cursor::read_file(*p);
                    if (!bytes) continue;
                    std::string svg(bytes->begin(), bytes->end());
                    if (!is_valid_utf8(svg)) continue;
                    templates[key] = prepare_svg_template(svg);
                }
            }
            if (auto m = manifest->find("_meta"); m != manifest->end() && m->is_object() && m->contains("_industrial")) {
                templates["_industrial"] = (*m)["_industrial"];
            }
        }
        style["templates"] = std::move(templates);
        style["pngTemplates"] = std::move(pngs);
        Json hotspots = Json::object();
        if (obj) {
            if (auto h = manifest->find("hotspots"); h != manifest->end()) hotspots = *h;
        }
        style["hotspots"] = std::move(hotspots);
        out.push_back(std::move(style));
    }
    return out;
}

Result<Json> delete_custom_style(const fs::path& data_dir, std::string_view style_id) {
    if (!is_valid_style_id(style_id)) return fail("Invalid style id: {}", style_id);
    const fs::path folder = data_dir / "styles" / std::string(style_id);
    std::error_code ec;
    const auto st = fs::symlink_status(folder, ec);
    if (ec || !fs::exists(st)) return fail("Style '{}' not found", style_id);
    if (!fs::is_directory(st)) return fail_text(os_text(std::make_error_code(std::errc::not_a_directory)));
    fs::remove_all(folder, ec);
    if (ec) return fail_text(os_text(ec));
    logger()->info("[StylePack] Deleted style '{}'", style_id);
    return Json{{"success", true}};
}

}  // namespace velkaro::workshop
