// When a recording's user acted: interaction events and bursts of pointer movement.
#include "camera/interaction_times.h"

#include <algorithm>
#include <cmath>

namespace velkaro {

bool is_interaction_type(std::string_view type) {
    return type == "click" || type == "rclick" || type == "mclick" || type == "scroll" ||
           type == "keydown" || type == "mousedown" || type == "ctrl_scroll";
}

namespace {

const MouseEvent& event_of(const MouseEvent& e) { return e; }
const MouseEvent& event_of(const MouseEvent* e) { return *e; }

template <class Events>
std::vector<std::uint64_t> interaction_times_of(const Events& events) {
    std::vector<std::uint64_t> out;
    bool seen_move = false;
    std::uint64_t window = 0;
    double path = 0.0;
    std::int32_t px = 0, py = 0;
    for (const auto& item : events) {
        const MouseEvent& e = event_of(item);
        if (is_interaction_type(e.type)) {
            out.push_back(e.t);
            continue;
        }
        if (e.type != "move" && e.type != "jump") continue;
        if (!seen_move) {
            seen_move = true;
            px = e.x;
            py = e.y;
            window = e.t;
            continue;
        }
        std::uint64_t since = e.t > window ? e.t - window : 0;
        if (since >= 501) {
            window = e.t;
            path = 0.0;
        }
        double dx = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(e.x) - static_cast<std::uint32_t>(px)));
        double dy = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(e.y) - static_cast<std::uint32_t>(py)));
        path += std::sqrt(dx * dx + dy * dy);
        px = e.x;
        py = e.y;
        if (path >= 80.0) {
            out.push_back(e.t);
            window = e.t;
            path = 0.0;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<std::uint64_t> collect_interaction_times(const std::vector<MouseEvent>& events) {
    return interaction_times_of(events);
}

std::vector<std::uint64_t> collect_interaction_times(const std::vector<const MouseEvent*>& events) {
    return interaction_times_of(events);
}

}  // namespace velkaro
