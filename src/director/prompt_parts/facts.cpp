// The facts block: setting, notable events, system messages, progress counters and the
// quest tracker, as plain text.
#include "director/prompt_parts/facts.h"

#include <charconv>

#include <fmt/format.h>

#include "director/prompt_parts/casts.h"
#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/renderers.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kNoEventsLine, "EVENTS: (none: no notable game events in this recording)");
// Combat-log review lines are long and worth reading whole.
VK_PROTECTED_TEXT(kLongDescPrefix, "战斗复盘");
// The chat box's system lines in the scene texts.
VK_PROTECTED_TEXT(kSystemSeparator, "【系统】");

double t_or_zero(const Json& e) {
    if (!e.is_object()) return 0;
    const auto it = e.find("t");
    return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string fact_line(double t, std::string_view text) { return fmt::format("t={:.0f} {}", t, text); }

}  // namespace

std::vector<std::string> collect_event_descs(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.is_object())
            if (const auto it = e.find("desc"); it != e.end() && it->is_string()) out.push_back(it->get<std::string>());
    return out;
}

std::vector<std::string> render_progress_lines(const std::vector<SceneCaptureGroup>& counters) {
    return render_counter_lines(counters);
}

std::pair<std::vector<Json>, std::vector<std::string>> split_scene_progress(const Json& scenes) {
    std::vector<SceneCaptureGroup> tally;
    auto cleaned = clean_system_messages(scenes, tally);
    return {std::move(cleaned), render_progress_lines(tally)};
}

std::vector<std::string> split_scene_texts(const std::vector<Json>& scenes) {
    std::vector<std::string> out;
    const std::string_view sep = kSystemSeparator.get();
    for (const auto& s : scenes) {
        const std::string_view text = json_text(s, "text");
        if (!s.is_object() || !s.contains("text") || !s["text"].is_string()) continue;
        const double t = t_or_zero(s);
        std::size_t at = text.find(sep);
        while (at != std::string_view::npos) {
            const std::size_t next = text.find(sep, at + sep.size());
            const std::string_view piece =
                text.substr(at + sep.size(), next == std::string_view::npos ? std::string_view::npos : next - at - sep.size());
            const auto words = split_unicode_white(piece);
            for (std::string_view w : words)
                if (!w.empty()) {
                    out.push_back(fact_line(t, w));
                    break;
                }
            at = next;
        }
    }
    return out;
}

std::string build_facts_block(const Json& projected, std::string_view style) {
    const Json copy = integerize_json_numbers(projected);
    if (!copy.is_object()) return "(none recorded)";
    std::vector<std::string> lines;
    std::vector<Json> events;
    if (const auto it = copy.find("gameEvents"); it != copy.end() && it->is_array()) {
        const Json filtered = drop_battleground_only_events(*it);
        events.assign(filtered.begin(), filtered.end());
    }
    if (!events.empty()) {
        auto [situations, others] = partition_situation_events(events);
        if (const auto descs = collect_event_descs(situations); !descs.empty())
            lines.push_back("SETTING: " + join_texts(descs, "; "));
        std::vector<Json> chosen;
        if (style == "game_musing") {
            for (auto& e : others)
                if (is_key_event(e)) chosen.push_back(std::move(e));
        } else {
            chosen = rank_notable_casts(std::move(others));
        }
        std::vector<std::string> event_lines;
        for (const auto& e : chosen) {
            if (event_lines.size() >= 80) break;
            if (!e.is_object() || !e.contains("desc") || !e["desc"].is_string()) continue;
            const std::string_view desc = e["desc"].get_ref<const std::string&>();
            event_lines.push_back(fact_line(t_or_zero(e), first_chars(desc, desc.starts_with(kLongDescPrefix.get()) ? 260 : 80)));
        }
        if (event_lines.empty()) lines.emplace_back(kNoEventsLine.get());
        else lines.push_back(fmt::format("EVENTS ({}): {}", event_lines.size(), join_texts(event_lines, " | ")));
    }
    if (const auto it = copy.find("scenes"); it != copy.end() && it->is_array()) {
        auto [cleaned, progress] = split_scene_progress(*it);
        auto messages = split_scene_texts(cleaned);
        if (messages.size() > 40) messages.resize(40);
        if (!messages.empty()) lines.push_back("ON-SCREEN SYSTEM MESSAGES: " + join_texts(messages, "; "));
        if (!progress.empty()) lines.push_back("PROGRESS: " + join_texts(progress, " | "));
    }
    for (const auto& [key, label] : {std::pair{"counters", "COUNTERS"}, std::pair{"turnins", "TURN-INS"}}) {
        const auto it = copy.find(key);
        if (it == copy.end() || !it->is_array() || it->empty()) continue;
        lines.push_back(fmt::format("{}: {}", label, join_texts(render_fact_items(*it, 20), " | ")));
    }
    if (!(style.size() >= 4 && style.starts_with("game")))
        if (const auto it = copy.find("events"); it != copy.end() && it->is_array()) {
            std::vector<std::string> clicks, typed;
            for (const auto& e : *it) {
                if (clicks.size() < 60) {
                    const std::string_view target = json_text(e, "target");
                    if (!target.empty()) clicks.push_back(fact_line(t_or_zero(e), first_chars(target, 60)));
                }
                if (typed.size() < 30 && json_text(e, "type") == "typed") {
                    // Enter pressed inside one typing (a terminal's commands) shown as ⏎, on
                    // the block's one line.
                    const std::string text = replace_every(trim_unicode_white(json_text(e, "text")), "\n", " ⏎ ");
                    if (!text.empty()) typed.push_back(fact_line(t_or_zero(e), first_chars(text, 40)));
                }
            }
            if (!clicks.empty()) lines.push_back("CLICKS: " + join_texts(clicks, " | "));
            if (!typed.empty()) lines.push_back("TYPED: " + join_texts(typed, " | "));
        }
    if (lines.empty()) return "(none recorded)";
    return join_texts(lines, "\n");
}

}  // namespace velkaro::director
