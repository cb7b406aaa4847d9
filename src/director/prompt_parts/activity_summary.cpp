#include "director/prompt_parts/activity_summary.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "util/protected.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kClicksNote, "not counted: the recording has game events, so clicks say little about the play");
VK_PROTECTED_TEXT(kCastsNote, "see the player's own casts among the game events; count only those that matter");
// The game-log parsers' zone line.
VK_PROTECTED_TEXT(kZonePrefix, "进入:");

const Json* list_of(const Json& timeline, const char* key) {
    if (!timeline.is_object()) return nullptr;
    const auto it = timeline.find(key);
    return it != timeline.end() && it->is_array() ? &*it : nullptr;
}

bool has_type(const Json& e, std::string_view type) {
    const auto it = e.find("type");
    return it != e.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

}  // namespace

bool is_own_game_event(const Json& event) {
    if (!event.is_object()) return false;
    const auto it = event.find("self");
    if (it == event.end() || !it->is_number_integer()) return true;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
               it->get<std::uint64_t>() == 1;
    return it->get<std::int64_t>() == 1;
}

ActivityCounts summarize_activity_counts(const Json& timeline, double out_dur) {
    std::uint64_t clicks = 0, typed = 0, kills = 0, deaths = 0, casts = 0, quests = 0, done = 0, zones = 0;
    const Json* inputs = list_of(timeline, "events");
    const Json* games = list_of(timeline, "gameEvents");
    const bool with_games = games && !games->empty();
    if (inputs)
        for (const auto& e : *inputs) {
            if (!e.is_object()) continue;
            if (!with_games && (has_type(e, "mousedown") || has_type(e, "rclick") || has_type(e, "click"))) ++clicks;
            if (has_type(e, "typed")) ++typed;
        }
    if (games)
        for (const auto& e : *games) {
            if (!e.is_object()) continue;
            const bool own = is_own_game_event(e);
            if (own && has_type(e, "kill")) ++kills;
            if (own && has_type(e, "death")) ++deaths;
            if (own && has_type(e, "spell_cast")) ++casts;
            if (has_type(e, "quest_dialog")) ++quests;
            if (has_type(e, "objective_done")) ++done;
            const auto desc = e.find("desc");
            if (desc != e.end() && desc->is_string() && desc->get_ref<const std::string&>().starts_with(kZonePrefix.get()))
                ++zones;
        }
    ActivityCounts out;
    out.pairs = {{"clicks", with_games ? std::string(kClicksNote.get()) : std::to_string(clicks)},
                 {"typed", std::to_string(typed)},
                 {"kills", std::to_string(kills)},
                 {"deaths", std::to_string(deaths)},
                 {"casts", with_games ? std::string(kCastsNote.get()) : std::to_string(casts)},
                 {"quests", std::to_string(quests)},
                 {"done", std::to_string(done)},
                 {"zones", std::to_string(zones)}};
    const std::int64_t ms = saturating_int(std::round(out_dur * 1000.0));
    out.any = ms > 0 || clicks != 0 || kills + deaths + casts + quests + zones != 0;
    return out;
}

std::string pick_count_text(const ActivityCounts& counts, std::string_view name) {
    for (const auto& [key, text] : counts.pairs)
        if (key == name) return text;
    return {};
}

}  // namespace velkaro::director
