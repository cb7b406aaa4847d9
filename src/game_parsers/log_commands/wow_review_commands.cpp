// The WoW recording check and the HUD resize record of the review commands.
#include "game_parsers/log_commands/wow_review_commands.h"

#include <fstream>
#include <sstream>

#include "analysis/file_times.h"
#include "game_parsers/log_commands/game_log_window.h"
#include "analysis/wow_flavor.h"
#include "game_parsers/wow_combat_log.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "input/mouse_event.h"
#include "util/log.h"
#include "util/text.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::analysis {
namespace gp = game_parsers;

Result<std::optional<gp::WowLogReview>> wow_log_review(const std::string& log_path, std::uint64_t base_ms,
                                                       std::uint64_t duration_ms, std::int32_t tz_minutes) {
    auto log = log_for("mouse_analysis");
    auto read = read_wow_log_text(log_path, base_ms, duration_ms, tz_minutes);
    if (!read) return std::unexpected(read.error());
    const std::string& text = read->text;
    const bool converted = read->converted;
    const auto last = converted ? read->last : last_timestamp(text, tz_minutes, base_ms);
    const std::int64_t skew = converted ? 0 : log_clock_skew_ms(log_path, last.has_value(), last ? last->instant_ms : 0);
    const std::uint64_t base = compensate_skew(base_ms, skew);
    auto review = gp::review_wow_log(text, base, duration_ms, tz_minutes);
    if (!review) {
        log->info("[LogReview] the player has no fights in this recording");
        return std::optional<gp::WowLogReview>{};
    }
    log->info("[LogReview] {}: {} fights / {} kills / {} deaths / {} findings", review->player, review->fights, review->kills,
              review->deaths, review->findings.size());
    return review;
}

Result<std::vector<gp::CcFreezeFrame>> wow_teach_moments(const std::string& log_path, std::uint64_t base_ms,
                                                         std::uint64_t duration_ms, const std::string& player_name,
                                                         std::int32_t tz_minutes, bool known_has_trinket) {
    auto window = read_game_log_window(log_path, base_ms, duration_ms, tz_minutes);
    if (!window) return std::unexpected(window.error());
    // Only the titan client has the teaching moments: the client is tested before the
    // (possibly long) parse, and the reason is logged.
    const auto label = detect_wow_client_flavor(window->source_path);
    if (!label || *label != "泰坦怀旧服") {
        log_for("mouse_analysis")->info("[WowLog] teaching stills read Titan classic logs only; this one is {}", label.value_or("an unknown version"));
        return std::vector<gp::CcFreezeFrame>{};
    }
    auto events = gp::parse_wow_combat_log(window->text, window->base_ms, duration_ms, player_name, tz_minutes);
    events.insert(events.begin(), gp::make_game_event(0, "situation", std::string(gp::kWowClientPrefix) + *label, 50));
    std::optional<std::string> class_key;
    for (const auto& e : events) {
        if (e.description.starts_with("你的专精:") || e.description.starts_with("你的职业:")) {
            class_key = gp::normalize_wow_class(std::string_view(e.description).substr(13));
            break;
        }
    }
    gp::annotate_pvp_spells(events, "titan", class_key);
    return gp::pick_cc_freeze_frames(events, known_has_trinket);
}

std::vector<gp::CoachDecisionEntry> review_coach_decisions(const std::string& log_path, std::uint64_t base_ms,
                                                           std::uint64_t duration_ms, const std::string& player_name,
                                                           const std::vector<gp::GameHighlightEvent>& events) {
    return gp::read_coach_decision_review(log_path, base_ms, duration_ms, player_name, events);
}

}  // namespace velkaro::analysis

namespace velkaro::analysis {

bool input_log_mentions_wow(const Json& elements) {
    if (!elements.is_array()) return false;
    for (const auto& e : elements) {
        if (!e.is_object()) continue;
        if (const auto proc = e.find("proc"); proc != e.end() && proc->is_string() &&
                                              gp::is_wow_exe_name(proc->get<std::string>() + ".exe"))
            return true;
        if (const auto app = e.find("app"); app != e.end() && app->is_string()) {
            const auto& name = app->get_ref<const std::string&>();
            if (name.size() == 17 && ascii_lower(name) == "world of warcraft") return true;
        }
    }
    return false;
}

const Json& effective_payload(const Json& payload) {
    if (payload.is_object())
        if (const auto inner = payload.find("payload"); inner != payload.end()) return *inner;
    return payload;
}

bool wow_recording_check(const Json& payload) {
    const Json& p = effective_payload(payload);
    if (!p.is_object()) return false;
    const auto video = p.find("videoPath");
    if (video == p.end() || !video->is_string() || video->get_ref<const std::string&>().empty()) return false;
    const auto log = input::locate_input_log(video->get<std::string>(), input::InputLogKind::ScreenInput);
    if (!log) return false;
    const auto elements = input::read_input_log_records(log.path);
    return elements && input_log_mentions_wow(*elements);
}

Result<void> record_hud_resize(platform::Shell* shell, const Json& payload) {
    const Json& p = effective_payload(payload);
    bool expanded = false;
    if (p.is_object())
        if (const auto e = p.find("expanded"); e != p.end() && e->is_boolean()) expanded = e->get<bool>();
    if (!shell || !shell->window("record-hud")) return {};
    return expanded ? shell->set_window_size("record-hud", 380, 96) : shell->set_window_size("record-hud", 260, 40);
}

}  // namespace velkaro::analysis
