// Writing and strictly reading workshop.json.
#include "workshop/workshop_manifest.h"

#include <set>
#include <stdexcept>

namespace velkaro::workshop {
namespace {

constexpr const char* kCategories[] = {"scheme", "animation-effect", "click-fx", "decoration", "bundle"};
constexpr const char* kLayers[] = {"scheme", "animation-effect", "click-fx", "decoration"};

struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(std::string message) { throw Refusal(std::move(message)); }

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

std::string get_string(const Json& v) {
    if (!v.is_string()) refuse(invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::optional<std::string> get_optional_string(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return get_string(v);
}

std::uint64_t get_unsigned(const Json& v, std::uint64_t max, std::string_view type) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > max) refuse("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type));
        return n;
    }
    if (v.is_number_integer()) refuse("invalid value: " + describe_json_value(v) + ", expected " + std::string(type));
    refuse(invalid_type(v, type));
}

template <std::size_t N>
int get_variant(const Json& v, const char* const (&names)[N]) {
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
    if (!v.is_string()) refuse(invalid_type(v, "one of " + expected));
    const std::string s = v.get<std::string>();
    for (std::size_t i = 0; i < N; ++i) {
        if (s == names[i]) return static_cast<int>(i);
    }
    refuse("unknown variant `" + s + "`, expected one of " + expected);
}

void check_duplicates(const Json& object, const std::set<std::string>& known,
                      const std::vector<std::pair<std::string, std::string>>& keys_in_order) {
    std::set<std::string> seen;
    for (const auto& [k, _] : keys_in_order) {
        if (!known.contains(k)) continue;
        if (!seen.insert(k).second) refuse("duplicate field `" + k + "`");
    }
    (void)object;
}

// Key lists of the top-level object and of the two nested objects, in text order, with
// duplicates kept (the parsed value keeps only one of each).
struct KeyTrace {
    std::vector<std::pair<std::string, std::string>> top;     // (key, "")
    std::vector<std::pair<std::string, std::string>> compat;  // keys inside "compatibility"
    std::vector<std::pair<std::string, std::string>> steam;   // keys inside "_steam"
};

}  // namespace

std::string category_name(WorkshopCategory c) { return kCategories[static_cast<int>(c)]; }
std::string layer_name(WorkshopLayerKind k) { return kLayers[static_cast<int>(k)]; }

Json workshop_manifest_to_value(const WorkshopManifest& m) {
    Json j = Json::object();
    j["formatVersion"] = m.format_version;
    j["name"] = m.name;
    j["nameZh"] = m.name_zh ? Json(*m.name_zh) : Json(nullptr);
    j["author"] = m.author;
    j["description"] = m.description;
    j["descriptionZh"] = m.description_zh ? Json(*m.description_zh) : Json(nullptr);
    j["version"] = m.version;
    j["tags"] = Json::array();
    for (const auto& t : m.tags) j["tags"].push_back(t);
    j["category"] = category_name(m.category);
    j["layers"] = Json::array();
    for (auto l : m.layers) j["layers"].push_back(layer_name(l));
    j["compatibility"] = Json{{"minAppVersion", m.compatibility.min_app_version}};
    Json steam = Json::object();
    steam["publishedFileId"] = m.steam.published_file_id ? Json(*m.steam.published_file_id) : Json(nullptr);
    steam["visibility"] = m.steam.visibility;
    j["_steam"] = std::move(steam);
    return j;
}

Result<std::string> write_workshop_manifest(const WorkshopManifest& m) { return dump_json(workshop_manifest_to_value(m), 2); }

Result<WorkshopManifest> parse_workshop_manifest(std::string_view text) {
    auto invalid = [](const std::string& message) { return fail("Invalid workshop.json: {}", message); };
    if (text.starts_with("\xEF\xBB\xBF")) return invalid("expected value at line 1 column 1");
    KeyTrace trace;
    std::string top_key;
    int steam_or_compat = 0;  // 1 compat, 2 steam, while inside that object at depth 2
    Json doc;
    try {
        doc = Json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
            if (event == Json::parse_event_t::key) {
                const std::string k = parsed.get<std::string>();
                if (depth == 1) {
                    top_key = k;
                    trace.top.emplace_back(k, "");
                } else if (depth == 2 && steam_or_compat == 1) {
                    trace.compat.emplace_back(k, "");
                } else if (depth == 2 && steam_or_compat == 2) {
                    trace.steam.emplace_back(k, "");
                }
            } else if (event == Json::parse_event_t::object_start && depth == 1) {
                steam_or_compat = top_key == "compatibility" ? 1 : top_key == "_steam" ? 2 : 0;
            } else if ((event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_start) && depth == 1) {
                steam_or_compat = 0;
            }
            return true;
        });
    } catch (const Json::parse_error& e) {
        std::string what = e.what();
        if (auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
        return invalid(what);
    }
    try {
        if (!doc.is_object()) refuse(invalid_type(doc, "struct WorkshopManifest"));
        check_duplicates(doc, {"formatVersion", "name", "nameZh", "author", "description", "descriptionZh", "version",
                               "tags", "category", "layers", "compatibility", "_steam"},
                         trace.top);
        check_duplicates(doc, {"minAppVersion"}, trace.compat);
        check_duplicates(doc, {"publishedFileId", "visibility"}, trace.steam);
        WorkshopManifest m;
        auto has = [&](const char* k) { return doc.contains(k); };
        if (has("formatVersion")) m.format_version = static_cast<std::uint32_t>(get_unsigned(doc["formatVersion"], 0xffffffffu, "u32"));
        if (!has("name")) refuse("missing field `name`");
        m.name = get_string(doc["name"]);
        if (has("nameZh")) m.name_zh = get_optional_string(doc["nameZh"]);
        if (has("author")) m.author = get_string(doc["author"]);
        if (has("description")) m.description = get_string(doc["description"]);
        if (has("descriptionZh")) m.description_zh = get_optional_string(doc["descriptionZh"]);
        if (has("version")) m.version = get_string(doc["version"]);
        if (has("tags")) {
            const Json& t = doc["tags"];
            if (!t.is_array()) refuse(invalid_type(t, "a sequence"));
            for (const auto& e : t) m.tags.push_back(get_string(e));
        }
        if (has("category")) m.category = static_cast<WorkshopCategory>(get_variant(doc["category"], kCategories));
        if (has("layers")) {
            const Json& l = doc["layers"];
            if (!l.is_array()) refuse(invalid_type(l, "a sequence"));
            for (const auto& e : l) m.layers.push_back(static_cast<WorkshopLayerKind>(get_variant(e, kLayers)));
        }
        if (has("compatibility")) {
            const Json& c = doc["compatibility"];
            if (!c.is_object()) refuse(invalid_type(c, "struct Compatibility"));
            if (c.contains("minAppVersion")) m.compatibility.min_app_version = get_string(c["minAppVersion"]);
        }
        if (has("_steam")) {
            const Json& s = doc["_steam"];
            if (!s.is_object()) refuse(invalid_type(s, "struct SteamMeta"));
            m.steam.visibility = "public";
            if (s.contains("publishedFileId") && !s["publishedFileId"].is_null()) {
                m.steam.published_file_id = get_unsigned(s["publishedFileId"], UINT64_MAX, "u64");
            }
            if (s.contains("visibility")) m.steam.visibility = get_string(s["visibility"]);
        }
        return m;
    } catch (const Refusal& r) {
        return invalid(r.what());
    }
}

}  // namespace velkaro::workshop
