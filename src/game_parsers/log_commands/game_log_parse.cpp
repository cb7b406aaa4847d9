// Parsing a recording's game log: the parser chosen, version and key-binding facts added,
// the WoW passes run and the log's copy kept.
#include "game_parsers/log_commands/game_log_parse.h"

#include <cmath>
#include <future>
#include <variant>

#include "game_parsers/log_commands/game_log_window.h"
#include "game_parsers/log_commands/log_archive.h"
#include "analysis/wow_flavor.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "game_parsers/dota2.h"
#include "game_parsers/hearthstone.h"
#include "game_parsers/keybinds.h"
#include "game_parsers/other_parsers.h"
#include "game_parsers/wow_combat_log.h"
#include "util/log.h"
#include "util/text.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::analysis {
namespace gp = game_parsers;

namespace {

std::string debug_opt(const std::optional<std::string>& s) {
    return s ? fmt::format("Some(\"{}\")", *s) : std::string("None");
}

std::int32_t floor_div48(std::int32_t v) {
    return static_cast<std::int32_t>(std::floor(static_cast<double>(v) / 48.0));
}

}  // namespace

std::vector<gp::KeyPress> collect_input_records(const MouseLog& events) {
    std::vector<gp::KeyPress> out;
    for (const auto& e : events) {
        if (e.type == "keydown" && e.key) {
            out.push_back({e.t, gp::InputKey::keyboard(static_cast<std::uint32_t>(*e.key), e.mods.value_or(0))});
        } else if (e.type == "click") {
            out.push_back({e.t, gp::InputKey::click(floor_div48(e.x), floor_div48(e.y))});
        }
    }
    return out;
}

void review_lines_to_events(const std::vector<gp::WowMoment>& lines, std::vector<GameHighlightEvent>& events) {
    for (const auto& line : lines) events.push_back(gp::make_game_event(line.t_ms, "situation", line.text, line.score));
}

Result<std::vector<GameHighlightEvent>> parse_game_log_events(const ParseRequest& rq) {
    auto log = log_for("mouse_analysis");
    const std::string game = unicode_lower(rq.game_type);
    if (game == "r6s" || game == "pubg") return std::vector<GameHighlightEvent>{};

    auto window = read_game_log_window(rq.log_path, rq.base_ms, rq.duration_ms, rq.tz_minutes);
    if (!window) return std::unexpected(window.error());
    const std::string& text = window->text;
    const std::uint64_t base = window->base_ms;
    const std::uint64_t dur = rq.duration_ms;
    const std::string& player = rq.player_name;
    const std::int32_t tz = rq.tz_minutes;

    const bool wow = game == "wow";
    // The review reads only the text: it runs beside the parser and the steps after it,
    // which read the events, and its moments join them at the end as before.
    std::future<std::optional<gp::WowLogReview>> review;
    if (wow) {
        review = std::async(std::launch::async, [&] { return gp::review_wow_log(text, base, dur, tz); });
    }

    std::vector<GameHighlightEvent> events;
    if (wow) events = gp::parse_wow_combat_log(text, base, dur, player, tz, rq.line_threads);
    else if (game == "cs2") events = gp::parse_cs2_log(text, base, dur, player, tz);
    else if (game == "poe") events = gp::parse_poe_log(text, base, dur, player, tz);
    else if (game == "lol") events = gp::parse_lol_log(text, base, dur, player);
    else if (game == "dota2") events = gp::parse_dota2_log(text, base, dur, player, tz);
    else if (game == "ffxiv") events = gp::parse_ffxiv_act_log(text, base, dur, player, tz);
    else if (game == "generic") events = gp::parse_generic_game_log(text, base, dur, player, tz);
    else if (game == "minecraft") events = gp::parse_minecraft_log(text, base, dur, player, tz);
    else if (game == "hearthstone") events = gp::parse_hearthstone_log(text, base, dur, player, tz);
    else {
        log->warn("[MouseAnalysis] No dedicated parser for '{}', falling back to generic parser", rq.game_type);
        events = gp::parse_generic_game_log(text, base, dur, player, tz);
    }

    if (wow) {
        if (auto label = detect_wow_client_flavor(window->source_path)) {
            events.insert(events.begin(), gp::make_game_event(0, "situation", std::string(gp::kWowClientPrefix) + *label, 50));
        }
    }

    if (rq.video_path && !rq.video_path->empty()) {
        if (const auto input_log = input::locate_input_log(*rq.video_path)) {
            const std::string input_path = input_log.path.string();
            auto loaded = input::load_input_log(input_path);
            if (!loaded) {
                log->warn("[GameLog] key bindings: the input log does not read {}: {}", input_path, loaded.error().message);
            } else {
                const auto records = collect_input_records(*loaded);
                if (auto keybinds = gp::infer_keybinds(events, records)) {
                    log->info("[GameLog] {} ({} keydowns)", *keybinds, records.size());
                    events.push_back(gp::make_game_event(0, "situation", *keybinds, 40));
                    gp::sort_events_by_time(events);
                } else {
                    log->info("[GameLog] key bindings: none match ({} keydowns)", records.size());
                }
            }
        }
    }

    if (!wow) return events;

    std::optional<std::string> version;
    for (const auto& e : events) {
        if (e.description == "游戏版本:正式服") {
            version = "retail";
            break;
        }
        if (e.description == "游戏版本:泰坦怀旧服") {
            version = "titan";
            break;
        }
    }
    if (version) {
        std::optional<std::string> class_key;
        for (const auto& e : events) {
            if (e.description.starts_with("你的专精:") || e.description.starts_with("你的职业:")) {
                class_key = gp::normalize_wow_class(std::string_view(e.description).substr(13));
                break;
            }
        }
        const auto noted = gp::annotate_pvp_spells(events, *version, class_key);
        log->info("[GameLog] {} PvP spell notes (version {}, your class {})", noted, *version, debug_opt(class_key));
    }
    const auto ledger = gp::build_cc_ledger_facts(events, version);
    log->info("[GameLog] {} diminishing-return notes, {} cooldown notes, {} break notes (version {})", ledger.dr_notes,
              ledger.cooldown_notes, ledger.break_notes, debug_opt(version));

    auto coach = gp::read_pvp_coach_log(window->source_path, base, dur, player, events);
    if (!coach.empty()) {
        events.insert(events.end(), coach.begin(), coach.end());
        gp::sort_events_by_time(events);
    }

    if (auto reviewed = review.get()) {
        review_lines_to_events(reviewed->moments, events);
        gp::sort_events_by_time(events);
        log->info("[GameLog] log review for the narration: {} moments ({} fights, {} findings)", reviewed->moments.size(), reviewed->fights,
                  reviewed->findings.size());
    }

    if (!window->archive_meta && !events.empty() && rq.video_path && !rq.video_path->empty()) {
        auto outcome = write_log_archive(text, rq.log_path, *rq.video_path, window->skew_ms, base, dur, tz);
        if (!outcome) {
            log->warn("[GameLog] the log copy could not be written (the film is not affected): {}", outcome.error().message);
        } else if (const auto* written = std::get_if<ArchiveWritten>(&*outcome)) {
            log->info("[GameLog] log copy: {} lines → {}", written->lines, log_archive_path(*rq.video_path));
        }
    }
    return events;
}

}  // namespace velkaro::analysis
