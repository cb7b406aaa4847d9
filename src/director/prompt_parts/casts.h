// Notable spell casts and the classes seen in a recording's game events.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace velkaro::director {

// The marked casts ("spell_cast" whose desc holds the note bracket) merged per caster
// into the caster's first such event: its desc lists every spell with its count and the
// total, its score becomes the highest merged score. Other events pass untouched.
std::vector<Json> rank_notable_casts(std::vector<Json> events);
// The texts of a merged desc that the musing cast chains read back: the connector before
// the total (present only in merged descs).
std::string_view merged_casts_connector();

struct SeenClasses {
    std::vector<std::string> enemies;  // at most 3, most seen first
    std::vector<std::string> allies;   // at most 2
    std::optional<std::string> own;
};
SeenClasses collect_seen_classes(const std::vector<Json>& events);

// The display label of a class key, "" for any other text.
std::string_view wow_class_label(std::string_view key);

}  // namespace velkaro::director
