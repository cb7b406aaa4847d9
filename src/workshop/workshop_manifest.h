// The workshop item manifest "workshop.json": the record, its exact writer and its
// strict reader (a known key given twice, a wrong type or trailing text refuse it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::workshop {

enum class WorkshopCategory { Scheme, AnimationEffect, ClickFx, Decoration, Bundle };
enum class WorkshopLayerKind { Scheme, AnimationEffect, ClickFx, Decoration };

struct Compatibility {
    std::string min_app_version = "0.2.0";
};

struct SteamMeta {
    std::optional<std::uint64_t> published_file_id;
    std::string visibility;
};

struct WorkshopManifest {
    std::uint32_t format_version = 1;
    std::string name;
    std::optional<std::string> name_zh;
    std::string author = "Unknown";
    std::string description;
    std::optional<std::string> description_zh;
    std::string version = "1.0.0";
    std::vector<std::string> tags;
    WorkshopCategory category = WorkshopCategory::Scheme;
    std::vector<WorkshopLayerKind> layers;
    Compatibility compatibility;
    SteamMeta steam;
};

std::string category_name(WorkshopCategory c);
std::string layer_name(WorkshopLayerKind k);

// The twelve members in order, absent optional members as null.
Json workshop_manifest_to_value(const WorkshopManifest& m);
// Indented (2 spaces), no line break at the end, UTF-8 as is.
Result<std::string> write_workshop_manifest(const WorkshopManifest& m);
// "Invalid workshop.json: {}" with the reader's message on any failure.
Result<WorkshopManifest> parse_workshop_manifest(std::string_view text);

}  // namespace velkaro::workshop
