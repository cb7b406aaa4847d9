#include "director/prompt_parts/opening.h"

#include <cmath>

#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/prompt_parts.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kHookKind, "hook");
VK_PROTECTED_TEXT(kHookPlaceholder, "line");
VK_PROTECTED_TEXT(kMovingStart, "你开始赶路(从这里起一路在移动,画面是沿途风景)");
VK_PROTECTED_TEXT(kMovingEnd, "你停下了脚步(赶路结束,到了下一个地方)");

}  // namespace

std::vector<std::string> collect_cold_open_shows(const Json& items) {
    std::vector<std::string> out;
    if (!items.is_array()) return out;
    for (std::size_t i = 0; i < items.size() && i < 4; ++i) {
        const auto& item = items[i];
        if (!item.is_object()) continue;
        const auto it = item.find("desc");
        if (it != item.end() && it->is_string()) out.push_back(take_chars(it->get_ref<const std::string&>(), 60));
    }
    return out;
}

Result<std::string> build_opening_rules(const Json& pack, std::string_view style, std::string_view opener,
                                        std::string_view opener_kind, std::optional<double> hook_at,
                                        const Json& cold_open, bool first) {
    const std::string_view trimmed = trim_unicode_white(opener);
    const std::string excerpt = take_chars(trimmed, 120);
    std::string note;
    if (first && cold_open.is_object()) {
        const auto to = cold_open.find("to");
        if (to != cold_open.end() && to->is_number() && to->get<double>() > 0) {
            const auto at_it = cold_open.find("at");
            const double at = at_it != cold_open.end() && at_it->is_number() ? at_it->get<double>() : 0.0;
            const auto shows_it = cold_open.find("shows");
            const auto shows = shows_it != cold_open.end() ? collect_cold_open_shows(*shows_it) : std::vector<std::string>{};
            std::string what;
            for (std::size_t i = 0; i < shows.size(); ++i) what += (i ? "; " : "") + shows[i];
            if (shows.empty()) what = "the moment itself";
            auto filled = fill_prompt_template(
                pack, "coldOpenNote",
                {{"to", format_tenths(to->get<double>())}, {"at", format_tenths(at)}, {"what", std::move(what)}});
            if (!filled) return filled;
            note = std::move(*filled);
        }
    }
    const auto with_note = [&](Result<std::string> head) -> Result<std::string> {
        if (!head) return head;
        return *head + note;
    };
    if (style == "game_musing") {
        if (trimmed.empty()) return note;
        return with_note(
            fill_prompt_template(pack, first ? "musingOpenerFirst" : "musingOpenerLater", {{"opener", excerpt}}));
    }
    if (opener_kind == kHookKind.get() && !trimmed.empty()) {
        const std::string at = hook_at && std::isfinite(*hook_at) ? format_tenths(*hook_at) : "?";
        return with_note(fill_prompt_template(pack, first ? "hookFirst" : "hookLater",
                                              {{kHookPlaceholder.get(), excerpt}, {"at", at}}));
    }
    if (opener_kind == "user" && !trimmed.empty())
        return with_note(
            fill_prompt_template(pack, first ? "userOpenerFirst" : "userOpenerLater", {{"opener", excerpt}}));
    if (first && style != "game_epic") return with_note(fill_prompt_template(pack, "openingRules", {}));
    return note;
}

Json add_moving_events(const Json& timeline, std::string_view style) {
    if (style != "game_musing" || !timeline.is_object()) return timeline;
    const auto moving = timeline.find("moving");
    const auto ranges = moving != timeline.end() ? read_number_pairs(*moving) : std::vector<std::pair<double, double>>{};
    if (ranges.empty()) return timeline;
    Json copy = timeline;
    std::vector<Json> events;
    if (const auto it = copy.find("gameEvents"); it != copy.end() && it->is_array()) events.assign(it->begin(), it->end());
    const auto make = [](double x, std::string_view desc) {
        const double t = std::round(x * 10.0) / 10.0;
        Json e = Json::object();
        e["t"] = std::isfinite(t) ? Json(t) : Json(nullptr);
        e["type"] = "situation";
        e["self"] = 1;
        e["desc"] = std::string(desc);
        return e;
    };
    for (const auto& [s, e] : ranges) {
        events.push_back(make(s, kMovingStart.get()));
        events.push_back(make(e, kMovingEnd.get()));
    }
    order_events_by_t(events);
    copy["gameEvents"] = Json(std::move(events));
    return copy;
}

}  // namespace velkaro::director
