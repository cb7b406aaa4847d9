// Major game events that no narration mentions: the keywords of an event, the search over
// the plan and the command `director_uncovered_events`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// One major event of a recording: {"t", "desc", "kind" "", "dur" 0} or [t, desc, kind?, dur?].
struct MajorEvent {
    double t = 0;
    std::string desc;
    std::string kind;
    double dur = 0;
};
Result<MajorEvent> read_major_event(const Json& v);

// The label of an event (its reply name) and the texts whose presence counts as a mention.
struct EventKeywords {
    std::string label;
    std::vector<std::string> keywords;
};
// None when the event cannot be looked for (too short, or a Chinese name in English narration).
std::optional<EventKeywords> event_keywords(const MajorEvent& event, bool english_narration);
// "warrior", "mage", ... for the Chinese class names of the table; empty for any other text.
std::string_view english_class_name(std::string_view text);

struct UncoveredAlso {
    double t = 0;
    std::string desc;
    std::string name;
    std::string kind;
    std::string role;
};
struct UncoveredEvent {
    double t = 0;
    std::string desc;
    std::uint64_t idx = 0;
    std::string name;
    std::string kind;
    std::vector<UncoveredAlso> also;
    std::string role;
};

struct ScriptCounts {
    std::size_t cjk = 0;
    std::size_t ascii_letters = 0;
};
// Over the narration of the kept segments.
ScriptCounts count_narration_scripts(const std::vector<DirSeg>& segs);

// The events the narration around them leaves unmentioned, each tied to a segment, at most
// one record per segment (further events in `also`), ordered by segment index.
std::vector<UncoveredEvent> find_uncovered_events(const std::vector<DirSeg>& segs, const std::vector<MajorEvent>& events);

// {"t", "desc", "idx", "name", "kind", "also"?, "role"?}.
Json write_uncovered_event(const UncoveredEvent& e);

// The reply array, or "director_uncovered_events segments: {}" / "... events: {}".
Result<Json> director_uncovered_events(const Json& payload);

}  // namespace velkaro::director
