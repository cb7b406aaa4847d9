// Listing the scheme folders with their meta, newest first, and where a scheme came from.
#include "cursor/scheme_list.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "cursor/scheme_store.h"
#include "util/text.h"

namespace velkaro::cursor {
namespace {

double sort_time(const std::string& name, const std::optional<Json>& meta) {
    if (name.find("builtin") != std::string::npos) return std::numeric_limits<double>::max();
    if (meta) {
        for (const char* key : {"lastAppliedAt", "importedAt", "createdAt"}) {
            auto it = meta->find(key);
            if (it == meta->end()) continue;
            if (it->is_number()) return it->get<double>();
            goto from_name;
        }
    }
from_name:
    if (name.starts_with("scheme_")) {
        const std::string rest = name.substr(7);
        if (rest.empty()) return 0;
        char* end = nullptr;
        double v = std::strtod(rest.c_str(), &end);
        if (end != rest.c_str() + rest.size()) return 0;
        return v;
    }
    return 0;
}

Json preview_hotspot(const fs::path& dir, const std::string& role, const std::string& stem,
                     const std::optional<Json>& meta) {
    if (meta) {
        auto hs = meta->find("hotspots");
        if (hs != meta->end() && hs->is_object()) {
            auto it = hs->find(role);
            if (it != hs->end() && !it->is_null()) {
                Json v = *it;
                if (v.is_object() && !v.contains("width")) {
                    v["width"] = 32;
                    v["height"] = 32;
                }
                return v;
            }
        }
    }
    if (auto cur = read_file(dir / (stem + ".cur"))) {
        if (auto h = hotspot_from_cur_file(*cur)) return *h;
    }
    if (auto ani = read_file(dir / (stem + ".ani"))) {
        if (auto h = hotspot_from_ani_file(*ani)) return *h;
    }
    return nullptr;
}

Json list_entry(const fs::directory_entry& entry, const std::string& name, bool full) {
    const fs::path dir = entry.path();
    const auto meta = read_scheme_meta(dir);
    auto str = [&](const char* key) -> std::optional<std::string> {
        if (!meta) return std::nullopt;
        auto it = meta->find(key);
        if (it == meta->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Json previews = Json::array();
    int count = 0;
    for (const auto& role : scheme_roles()) {
        auto stem = resolve_role_stem(dir, role);
        if (!stem) continue;
        ++count;
        if (!full && !previews.empty()) continue;
        auto png = read_file(dir / (*stem + ".png"));
        if (!png) continue;
        std::error_code ec;
        Json p = Json::object();
        p["type"] = std::string(role.stem);
        p["url"] = data_url_png(*png);
        p["isAnimated"] = fs::exists(dir / (*stem + ".ani"), ec);
        p["hotspot"] = preview_hotspot(dir, std::string(role.stem), *stem, meta);
        previews.push_back(std::move(p));
    }
    const bool builtin = name.find("builtin") != std::string::npos;
    const double t = sort_time(name, meta);
    Json e = Json::object();
    e["id"] = name;
    e["name"] = str("name").value_or(std::string(kDefaultSchemeName));
    e["path"] = decode_utf8_lossy(dir.string());
    e["previews"] = std::move(previews);
    e["previewCount"] = count;
    e["utilityStyle"] = str("utilityStyle").value_or(std::string(kDefaultUtilityStyle));
    if (std::isfinite(t)) e["createdAt"] = t;
    else e["createdAt"] = nullptr;
    if (auto zh = str("nameZh")) e["nameZh"] = *zh;
    if (builtin) e["builtin"] = true;
    if (auto d = str("designer")) e["designer"] = cut_utf8_bytes(*d, 50);
    if (auto u = str("designerUrl"); u && is_valid_designer_url(*u)) e["designerUrl"] = *u;
    if (meta) {
        auto gi = meta->find("groups");
        auto g1 = meta->find("group");
        auto groups = normalize_scheme_groups(gi != meta->end() ? &*gi : nullptr, g1 != meta->end() ? &*g1 : nullptr);
        if (!groups.empty()) {
            e["group"] = groups.front();
            e["groups"] = groups;
        }
        auto ti = meta->find("tags");
        auto tags = normalize_scheme_tags(ti != meta->end() ? &*ti : nullptr);
        if (!tags.empty()) e["tags"] = tags;
    }
    if (builtin && !e.contains("designer")) {
        e["designer"] = std::string(kMakerName);
        e["designerUrl"] = std::string(kMakerUrl);
    }
    return e;
}

double entry_time(const Json& e) {
    auto it = e.find("createdAt");
    if (it == e.end() || !it->is_number()) return 0;
    return it->get<double>();
}

bool entry_builtin(const Json& e) { return e.value("builtin", false) == true; }

}  // namespace

Json list_cursor_schemes(const fs::path& data_dir, bool full, const std::optional<std::string>& scheme_id) {
    std::vector<Json> out;
    const fs::path root = data_dir / "cursors";
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return Json::array();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.size() < 7 || !name.starts_with("scheme_")) continue;
        if (scheme_id && *scheme_id != name) continue;
        std::error_code dir_ec;
        if (!it->is_directory(dir_ec)) continue;
        out.push_back(list_entry(*it, name, full));
    }
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        const bool ab = entry_builtin(a), bb = entry_builtin(b);
        if (ab != bb) return !ab;
        return entry_time(a) > entry_time(b);
    });
    std::set<std::string> user_names;
    for (const auto& e : out) {
        if (!entry_builtin(e)) user_names.insert(e["name"].get<std::string>());
    }
    Json result = Json::array();
    for (auto& e : out) {
        if (entry_builtin(e) && user_names.contains(e["name"].get<std::string>())) continue;
        result.push_back(std::move(e));
    }
    return result;
}

std::string scheme_source_kind(std::string_view id, const fs::path& dir) {
    if (id.size() >= 15 && id.starts_with("scheme_builtin_")) return "builtin";
    auto meta = read_scheme_meta(dir);
    if (!meta) return "mine";
    if (auto it = meta->find("source"); it != meta->end() && it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        if (s == "ai" || s == "import" || s == "editor" || s == "workshop") return s;
    }
    if (auto it = meta->find("designer"); it != meta->end() && it->is_string()) {
        if (!trim_unicode_white(it->get_ref<const std::string&>()).empty()) return "creator";
    }
    return "mine";
}

}  // namespace velkaro::cursor
