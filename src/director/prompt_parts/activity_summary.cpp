#include "director/prompt_parts/activity_summary.h"

#include <cmath>
#include <cstdint>
#include <limits>


namespace velkaro::director {

bool is_own_game_event(const Json& event) {
    if (!event.is_object()) return false;
    const auto it = event.find("self");
    if (it == event.end() || !it->is_number_integer()) return true;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
               it->get<std::uint64_t>() == 1;
    return it->get<std::int64_t>() == 1;
}

std::string pick_count_text(const ActivityCounts& counts, std::string_view name) {
    for (const auto& [key, text] : counts.values)
        if (key == name) return text;
    return {};
}

}  // namespace velkaro::director
