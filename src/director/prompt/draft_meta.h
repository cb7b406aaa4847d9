// The facts that go with a narration draft (`director_draft_meta`): the teaching topic, the
// battleground version, the kind of scene, the know-how block that applies and the number
// of game-event beats of a musing film.
#pragma once

#include <cstdint>
#include <string>

#include "director/prompt/requests.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

struct DraftMeta {
    std::string topic;  // "bg", "pvp", "route", "farm" or ""
    std::string ver;    // "titan", "retail" or ""
    std::string scene;  // "arena", "bg", "duel" or ""
    std::string bg;     // "bg", "pvp" or "": the know-how block of a teaching draft
    std::uint64_t beats = 0;
};

DraftMeta build_draft_meta(const Json& projected, std::string_view style, double out_dur);
// {"topic", "ver", "scene", "bg", "beats"}.
Json draft_meta_reply(const DraftMeta& meta);

Result<Json> director_draft_meta(const Json& payload, const Json& pack);

}  // namespace velkaro::director
