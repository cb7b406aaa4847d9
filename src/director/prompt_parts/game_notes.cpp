// The game_fun style's comic context notes: engage windows and the actions before a death.
#include "director/prompt_parts/game_notes.h"

#include <algorithm>
#include <cmath>

#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/prompt_parts.h"
#include "util/protected.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::director {

namespace {

// An engagement that had a kill or a flag in it is not a lull's end worth a joke.
VK_PROTECTED_TEXT(kMarkA, "击杀");
VK_PROTECTED_TEXT(kMarkB, "旗帜");
// Another party picking up a flag; hitting the player.
VK_PROTECTED_TEXT(kRepeatPhrase, "拔起");
VK_PROTECTED_TEXT(kCrowdA, "对你");
VK_PROTECTED_TEXT(kCrowdB, "集火");

// Note pieces. The reaction note ends with the repeat guard and carries "→ <time> ", so a
// later cast answered by the same reaction replaces it.
VK_PROTECTED_TEXT(kReactionOpener, "Cause and effect, for a dry aside: ");
VK_PROTECTED_TEXT(kCastLink, " you cast 「");
VK_PROTECTED_TEXT(kReplyLink, "」 and soon after → ");
VK_PROTECTED_TEXT(kReactionLink, " they answered 「");
VK_PROTECTED_TEXT(kRepeatGuard, "」 right away");
VK_PROTECTED_TEXT(kRepeatOpener, "A running gag the data hands you: the same enemy keeps grabbing the flag — [");
VK_PROTECTED_TEXT(kRepeatNameLink, "] did it ");
VK_PROTECTED_TEXT(kRepeatCountLink, " times (");
VK_PROTECTED_TEXT(kRepeatClosing, "); call back to it the second time, do not explain it the first time.");
VK_PROTECTED_TEXT(kCrowdOpener, "Death @");
VK_PROTECTED_TEXT(kCrowdLink, ": different enemies on you: ");
VK_PROTECTED_TEXT(kCrowdClosing, " of them — outnumbered, not outplayed.");
VK_PROTECTED_TEXT(kPreDeathOpener, "Last things you pressed before dying @");
VK_PROTECTED_TEXT(kPreDeathLink, ", in order (a last stand, or a panic): ");
VK_PROTECTED_TEXT(kTallyOpener, "Deaths so far: ");
VK_PROTECTED_TEXT(kTallyLink, " in all (");
VK_PROTECTED_TEXT(kTallyClosing, "); a running count is funnier than a lament.");
VK_PROTECTED_TEXT(kLullOpener, "The longest quiet before a fight lasted ");
VK_PROTECTED_TEXT(kLullLink, " s, up to @");
VK_PROTECTED_TEXT(kLullClosing, " — the calm before it is a set-up line.");

struct EngageWindow {
    double start = 0;
    double end = 0;
    bool marked = false;
};

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

std::vector<EngageWindow> collect_engage_windows(const std::vector<Json>& events) {
    std::vector<EngageWindow> out;
    for (const auto& e : events) {
        if (!e.is_object() || is_other_side(e) || json_text(e, "type") != "engage") continue;
        const auto span = read_engage_span(e);
        if (!span) continue;
        const std::string_view desc = json_text(e, "desc");
        out.push_back({span->start, span->end, contains(desc, kMarkA.get()) || contains(desc, kMarkB.get())});
    }
    return out;
}

std::optional<std::size_t> window_of(const std::vector<EngageWindow>& windows, double t) {
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i].start <= t && t <= windows[i].end) return i;
    return std::nullopt;
}

std::vector<std::string> collect_predeath_actions(const std::vector<Json>& events, double from, double to) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (!e.is_object() || is_other_side(e)) continue;
        const auto it = e.find("t");
        if (it == e.end() || !it->is_number()) continue;
        const double t = it->get<double>();
        if (!(from <= t && t <= to)) continue;
        const std::string_view desc = json_text(e, "desc");
        if (desc.starts_with(game_parsers::kWowBigCastLabel)) out.push_back(cast_name_from_desc(desc));
    }
    return out;
}

std::optional<std::string> bracket_name(std::string_view desc) {
    const auto open = desc.find('[');
    const auto close = desc.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    const std::string_view name = desc.substr(open + 1, close - open - 1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::string seconds_mark(double t) { return format_whole(t) + "s"; }

std::string joined_marks(const std::vector<double>& times) {
    std::string out;
    for (std::size_t i = 0; i < times.size(); ++i) out += (i ? " / " : "") + seconds_mark(times[i]);
    return out;
}

}  // namespace

std::vector<std::string> build_game_notes(const std::vector<Json>& events) {
    std::vector<std::string> out;
    const auto windows = collect_engage_windows(events);
    const auto casts = select_own_marked_casts(events);
    const auto reactions = select_other_side_marked_events(events);

    std::vector<std::string> reaction_notes;
    for (const auto& c : casts) {
        const auto wi = window_of(windows, c.t);
        if (!wi) continue;
        const MarkedName* hit = nullptr;
        for (const auto& r : reactions)
            if (r.t > c.t && window_of(windows, r.t) == wi) {
                hit = &r;
                break;
            }
        if (!hit) continue;
        std::string note = seconds_mark(c.t) + std::string(kCastLink.get()) + c.name + std::string(kReplyLink.get()) +
                           seconds_mark(hit->t) + std::string(kReactionLink.get()) + hit->name +
                           std::string(kRepeatGuard.get());
        if (!reaction_notes.empty() && reaction_notes.back().ends_with(hit->name + std::string(kRepeatGuard.get())) &&
            reaction_notes.back().find("→ " + seconds_mark(hit->t) + " ") != std::string::npos)
            reaction_notes.back() = std::move(note);
        else
            reaction_notes.push_back(std::move(note));
    }
    for (std::size_t i = 0; i < reaction_notes.size() && i < 3; ++i)
        out.push_back(std::string(kReactionOpener.get()) + reaction_notes[i]);

    // Repeat events without a numeric time are skipped: the note lists the times.
    std::vector<std::pair<std::string, std::vector<double>>> repeats;
    for (const auto& e : events) {
        if (!e.is_object() || !is_other_side(e) || json_text(e, "type") != "flag") continue;
        const std::string_view desc = json_text(e, "desc");
        if (!contains(desc, kRepeatPhrase.get())) continue;
        const auto name = bracket_name(desc);
        const auto t = finite_time(e);
        if (!name || !t) continue;
        auto it = std::ranges::find(repeats, *name, &std::pair<std::string, std::vector<double>>::first);
        if (it == repeats.end()) repeats.emplace_back(*name, std::vector<double>{*t});
        else it->second.push_back(*t);
    }
    for (const auto& [name, times] : repeats)
        if (times.size() >= 2)
            out.push_back(std::string(kRepeatOpener.get()) + name + std::string(kRepeatNameLink.get()) +
                          std::to_string(times.size()) + std::string(kRepeatCountLink.get()) + joined_marks(times) +
                          std::string(kRepeatClosing.get()));

    const auto deaths = select_own_death_times(events);
    if (!windows.empty())
        for (const double d : deaths) {
            const auto wi = window_of(windows, d);
            if (!wi) continue;
            const double ws = windows[*wi].start;
            std::vector<std::string> crowd;
            for (const auto& e : events) {
                if (!e.is_object() || !is_other_side(e)) continue;
                const auto it = e.find("t");
                if (it != e.end() && it->is_number() && (it->get<double>() < ws || it->get<double>() > d)) continue;
                const std::string_view desc = json_text(e, "desc");
                if (!contains(desc, kCrowdA.get()) && !contains(desc, kCrowdB.get())) continue;
                if (auto name = bracket_name(desc); name && std::ranges::find(crowd, *name) == crowd.end())
                    crowd.push_back(std::move(*name));
            }
            if (crowd.size() >= 3)
                out.push_back(std::string(kCrowdOpener.get()) + seconds_mark(d) + std::string(kCrowdLink.get()) +
                              std::to_string(crowd.size()) + std::string(kCrowdClosing.get()));
            const auto actions = collect_predeath_actions(events, ws, d);
            if (!actions.empty()) {
                std::string list;
                for (std::size_t i = 0; i < actions.size(); ++i) list += (i ? "、" : "") + actions[i];
                out.push_back(std::string(kPreDeathOpener.get()) + seconds_mark(d) + std::string(kPreDeathLink.get()) +
                              list);
            }
        }
    if (deaths.size() >= 2)
        out.push_back(std::string(kTallyOpener.get()) + std::to_string(deaths.size()) + std::string(kTallyLink.get()) +
                      joined_marks(deaths) + std::string(kTallyClosing.get()));

    std::optional<std::pair<double, double>> best;  // (lull, start)
    double prev_end = 0;
    for (const auto& w : windows) {
        if (!w.marked) {
            const double lull = w.start - prev_end;
            if (!best || lull > best->first) best = std::pair(lull, w.start);
        }
        prev_end = w.end;
    }
    if (best && best->first > 0)
        out.push_back(std::string(kLullOpener.get()) + format_whole(best->first) + std::string(kLullLink.get()) +
                      seconds_mark(best->second) + std::string(kLullClosing.get()));
    return out;
}

}  // namespace velkaro::director
