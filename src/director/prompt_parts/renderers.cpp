// Small shared line renderers and orderings of the prompt parts.
#include "director/prompt_parts/renderers.h"

#include <algorithm>

#include <fmt/format.h>

#include "director/prompt_parts/game_events.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_PATTERN(kReviewMusing, R"((仿佛|好像|似乎).{0,12}(在说|告诉我)|(不禁|忍不住)(感叹|想到)|思绪(飘|万千))");
VK_PROTECTED_PATTERN(kSharedMarker,
                     R"((人生|生活|世界|命运)(就是|总是|往往|本来就|从来)|(每个人|我们|谁)都?(会|要|是|一样)|)"
                     R"((原来|其实)(这就是|一切都)|(永远|从来)(不会|都会|都是)|这就是(成长|人生|生活))");

}  // namespace

const Regex& review_musing_pattern() { return kReviewMusing.get(); }
const Regex& shared_marker_pattern() { return kSharedMarker.get(); }

std::vector<std::string> render_fact_items(const Json& items, std::size_t limit) {
    std::vector<std::string> out;
    if (!items.is_array()) return out;
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) out.push_back(first_chars(compact_json(items[i]), 100));
    return out;
}

std::vector<std::pair<std::uint32_t, double>> counter_milestones(const std::vector<std::pair<std::uint32_t, double>>& samples) {
    std::vector<std::pair<std::uint32_t, double>> out;
    if (samples.empty()) return out;
    const std::uint64_t c0 = samples.front().first, cn = samples.back().first;
    for (std::uint64_t k = 1; k <= cn / 10; ++k) {
        const std::uint64_t m = 10 * k;
        if (m <= c0) continue;
        for (const auto& [count, t] : samples)
            if (count >= m) {
                out.emplace_back(static_cast<std::uint32_t>(m), t);
                break;
            }
    }
    return out;
}

std::vector<std::string> render_counter_milestones(const std::vector<std::pair<std::uint32_t, double>>& samples) {
    std::vector<std::string> out;
    for (const auto& [m, t] : counter_milestones(samples)) out.push_back(fmt::format("{} at t={}", m, t));
    return out;
}

std::vector<std::string> collect_said_riff_thoughts(const Json& riffs, double w0) {
    std::vector<std::string> out;
    if (!riffs.is_array()) return out;
    for (const auto& r : riffs) {
        if (!r.is_object()) continue;
        const auto t1 = r.find("t1");
        if (t1 == r.end() || !t1->is_number() || !(t1->get<double>() <= w0)) continue;
        const std::string_view thought = json_text(r, "thought");
        if (!thought.empty()) out.emplace_back(thought);
    }
    return out;
}

void order_event_lines_by_time(std::vector<EventLine>& lines) {
    std::ranges::stable_sort(lines, [](const EventLine& a, const EventLine& b) { return a.t < b.t; });
}

void order_event_lines_by_weight(std::vector<EventLine>& lines) {
    std::ranges::stable_sort(lines, [](const EventLine& a, const EventLine& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.t < b.t;
    });
}

void order_tallies_by_count(std::vector<std::pair<std::string, std::size_t>>& tallies) {
    std::ranges::stable_sort(tallies, [](const auto& a, const auto& b) { return a.second > b.second; });
}

void order_chapters(std::vector<StoryChapter>& chapters) {
    std::ranges::stable_sort(chapters, [](const StoryChapter& a, const StoryChapter& b) { return a.t0 < b.t0; });
}

void order_times(std::vector<double>& times) { std::ranges::sort(times); }

}  // namespace velkaro::director
