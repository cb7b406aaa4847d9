// How a narration opens (musing opener, hook line, the user's line) and the musing style's
// moving stretches.
#include "director/prompt_parts/opening_rules.h"

#include <algorithm>
#include <cmath>

#include "director/prompt_parts/prompt_parts.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kHookKind, "hook");
// The placeholder under which the hook templates receive the opener excerpt.
VK_PROTECTED_TEXT(kHookLineName, "line");
// The game events that mark a moving stretch for the musing narration.
VK_PROTECTED_TEXT(kMovingStart, "玩家开始赶路，一路移动中");
VK_PROTECTED_TEXT(kMovingEnd, "玩家停下脚步，不再赶路");

const Json* member_of(const Json* v, const char* key) {
    if (v == nullptr || !v->is_object()) return nullptr;
    const auto it = v->find(key);
    return it == v->end() ? nullptr : &*it;
}

Result<std::string> cold_open_note(const Json& pack, const Json* cold_open, bool first) {
    if (!first) return std::string();
    const Json* to = member_of(cold_open, "to");
    if (to == nullptr || !to->is_number() || !(to->get<double>() > 0)) return std::string();
    const Json* at = member_of(cold_open, "at");
    const Json* shows_value = member_of(cold_open, "shows");
    const auto shows = shows_value ? collect_cold_open_shows(*shows_value) : std::vector<std::string>{};
    std::string what;
    for (std::size_t i = 0; i < shows.size(); ++i) what += (i ? "; " : "") + shows[i];
    if (shows.empty()) what = "the moment itself";
    return fill_prompt_template(pack, "coldOpenNote",
                                {{"to", format_tenths(to->get<double>())},
                                 {"at", format_tenths(at && at->is_number() ? at->get<double>() : 0.0)},
                                 {"what", std::move(what)}});
}

}  // namespace

std::string_view hook_opener_kind() { return kHookKind.get(); }

std::vector<std::string> collect_cold_open_shows(const Json& items) {
    std::vector<std::string> out;
    if (!items.is_array()) return out;
    for (std::size_t i = 0; i < items.size() && i < 4; ++i) {
        const Json* desc = member_of(&items[i], "desc");
        if (desc && desc->is_string()) out.push_back(first_chars(desc->get_ref<const std::string&>(), 60));
    }
    return out;
}

Result<std::string> build_opening_rules(const Json& pack, std::string_view style, std::string_view opener,
                                        std::string_view opener_kind, std::optional<double> hook_at,
                                        const Json* cold_open, bool first) {
    const std::string excerpt = first_chars(trim_unicode_white(opener), 120);
    auto note = cold_open_note(pack, cold_open, first);
    if (!note) return note;
    const auto with_note = [&](Result<std::string> head) -> Result<std::string> {
        if (!head) return head;
        return *head + *note;
    };
    if (style == "game_musing") {
        if (excerpt.empty()) return note;
        return with_note(fill_prompt_template(pack, first ? "musingOpenerFirst" : "musingOpenerLater",
                                              {{"opener", excerpt}}));
    }
    if (!excerpt.empty() && opener_kind == hook_opener_kind()) {
        const std::string at = hook_at && std::isfinite(*hook_at) ? format_tenths(*hook_at) : "?";
        return with_note(fill_prompt_template(pack, first ? "hookFirst" : "hookLater",
                                              {{kHookLineName.get(), excerpt}, {"at", at}}));
    }
    if (!excerpt.empty() && opener_kind == "user")
        return with_note(fill_prompt_template(pack, first ? "userOpenerFirst" : "userOpenerLater",
                                              {{"opener", excerpt}}));
    if (first && style != "game_epic") return with_note(fill_prompt_template(pack, "openingRules", {}));
    return note;
}

Json add_moving_events(const Json& timeline, std::string_view style) {
    if (style != "game_musing" || !timeline.is_object()) return timeline;
    const auto moving = timeline.find("moving");
    const auto ranges = moving == timeline.end() ? TimeRanges{} : collect_number_pairs(*moving);
    if (ranges.empty()) return timeline;
    std::vector<Json> events;
    if (const auto it = timeline.find("gameEvents"); it != timeline.end() && it->is_array())
        events.assign(it->begin(), it->end());
    const auto event_at = [](double x, std::string_view desc) {
        const double t = round_to_tenth(x);
        Json e = Json::object();
        e["t"] = std::isfinite(t) ? Json(t) : Json(nullptr);
        e["type"] = "situation";
        e["self"] = 1;
        e["desc"] = std::string(desc);
        return e;
    };
    for (const auto& [s, e] : ranges) {
        events.push_back(event_at(s, kMovingStart.get()));
        events.push_back(event_at(e, kMovingEnd.get()));
    }
    const auto key = [](const Json& e) {
        if (!e.is_object()) return 0.0;
        const auto t = e.find("t");
        return t != e.end() && t->is_number() ? t->get<double>() : 0.0;
    };
    std::stable_sort(events.begin(), events.end(), [&](const Json& a, const Json& b) { return key(a) < key(b); });
    Json out = timeline;
    out["gameEvents"] = Json(std::move(events));
    return out;
}

}  // namespace velkaro::director
