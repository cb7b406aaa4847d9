// The draft's facts: teaching topic, battleground version, scene kind and know-how, and
// director_draft_meta.
#include "director/prompt/draft_meta.h"

#include "director/prompt_parts/battlegrounds.h"
#include "director/prompt_parts/casts.h"
#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/notes.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/timeline_lines.h"
#include "util/record_writer.h"

namespace velkaro::director {

DraftMeta build_draft_meta(const Json& projected, std::string_view style, double out_dur) {
    const Json timeline = integerize_json_numbers(projected);
    Json listed = Json::array();
    if (timeline.is_object())
        if (const auto it = timeline.find("gameEvents"); it != timeline.end() && it->is_array()) listed = *it;
    const Json shown = drop_battleground_only_events(std::move(listed));
    const std::vector<Json> events(shown.begin(), shown.end());

    DraftMeta meta;
    if (const auto key = pick_bg_version_note(events)) {
        if (*key == "bgVer_titan") meta.ver = "titan";
        else if (*key == "bgVer_retail") meta.ver = "retail";
    }
    if (style == "game_teach")
        if (const auto note = pick_teach_note(events, timeline)) {
            std::string_view key = note->key;
            while (key.starts_with("teach_")) key.remove_prefix(6);
            meta.topic = std::string(key);
        }
    const bool bg_map = find_bg_map_name(events).has_value();
    if (find_first_keyword_match(collect_labelled_desc_values(events))) meta.scene = "arena";
    else if (bg_map) meta.scene = "bg";
    else if (meta.topic == "pvp") meta.scene = "duel";
    if (style == "game_teach" && !meta.ver.empty()) {
        if (meta.topic == "bg" && bg_map) {
            meta.bg = "bg";
        } else if (meta.topic == "pvp") {
            const SeenClasses seen = collect_seen_classes(events);
            if (!seen.enemies.empty() || !seen.allies.empty()) meta.bg = "pvp";
        }
    }
    if (style == "game_musing") meta.beats = format_game_event_lines(events, timeline, out_dur).size();
    return meta;
}

Json draft_meta_reply(const DraftMeta& meta) {
    using M = DraftMeta;
    return records::write_fields(meta, "topic", &M::topic, "ver", &M::ver, "scene", &M::scene, "bg", &M::bg, "beats",
                                 &M::beats);
}

Result<Json> director_draft_meta(const Json& payload, const Json&) {
    auto req = read_draft_meta_req(payload);
    if (!req) return fail("director_draft_meta: {}", req.error().message);
    return draft_meta_reply(build_draft_meta(req->projected, req->style, req->out_dur));
}

}  // namespace velkaro::director
