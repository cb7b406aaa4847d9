#include "director/beat_story/beat_sheet.h"

#include <algorithm>

#include "director/prompt_parts/prompt_parts.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The spell the activity finder reports for fishing in the game's log.
VK_PROTECTED_TEXT(kFishingSpell, "钓鱼");
// Game-event lines that state what the screen shows: a zone entered, an achievement earned.
VK_PROTECTED_WORDS(kVisiblePrefixes, "进入:", "获得成就:");
VK_WORD_LIST_VIEW(kVisiblePrefixView, kVisiblePrefixes);
VK_PROTECTED_TEXT(kVisibleLead, "画面:");
// On-screen words of a catch.
VK_PROTECTED_WORDS(kCatchPhrases, "钓到", "上钩", "鱼获");
VK_WORD_LIST_VIEW(kCatchPhraseView, kCatchPhrases);
VK_PROTECTED_TEXT(kCatchFact, "画面上的文字写着钓到了什么:鱼获只按画面上写着的名字说,别自己编。");
VK_PROTECTED_TEXT(kFishingFact, "玩家在钓鱼:抛竿,等浮漂,浮漂一沉就收竿,然后再抛,一轮一轮地重复;没上钩的那几竿画面上什么也不会写。");

const Json* array_member(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it != v.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::vector<TimeSpan> read_moving_spans(const Json& list) {
    std::vector<TimeSpan> out;
    for (const auto& [start, end] : collect_number_pairs(list))
        if (end > start) out.emplace_back(start, end);
    return out;
}

Sheet build_beat_sheet(const Json& projected, const std::vector<VisibleScene>& scenes,
                       const std::vector<std::pair<double, std::string>>& own_casts, double out_dur) {
    Sheet sheet;
    sheet.out_dur = out_dur;
    const Json* events = array_member(projected, "gameEvents");
    if (const Json* moving = array_member(projected, "moving")) sheet.moving = read_moving_spans(*moving);
    const auto casts = !own_casts.empty() ? own_casts
                       : events          ? collect_own_casts(*events)
                                         : std::vector<std::pair<double, std::string>>{};
    sheet.activity = analysis::find_activity_span(casts, out_dur);
    sheet.fishing = sheet.activity && sheet.activity->spell == kFishingSpell.get();

    if (events)
        for (const auto& e : *events) {
            if (!e.is_object()) continue;
            const auto d = e.find("desc");
            if (d == e.end() || !d->is_string()) continue;
            std::string_view desc = d->get_ref<const std::string&>();
            const auto p = kVisiblePrefixView.get();
            if (desc.starts_with(p[0])) desc.remove_prefix(p[0].size());
            else if (desc.starts_with(p[1])) desc.remove_prefix(p[1].size());
            else continue;
            sheet.visible.push_back(std::string(kVisibleLead.get()) + std::string(trim_unicode_white(desc)));
        }
    const bool catch_seen = std::any_of(scenes.begin(), scenes.end(), [](const VisibleScene& s) {
        if (!s.text) return false;
        for (std::string_view phrase : kCatchPhraseView.get())
            if (s.text->find(phrase) != std::string::npos) return true;
        return false;
    });
    if (catch_seen) sheet.visible.emplace_back(kCatchFact.get());
    if (sheet.fishing) sheet.visible.emplace_back(kFishingFact.get());
    return sheet;
}

}  // namespace velkaro::director
