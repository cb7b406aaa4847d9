#include "game_parsers/wow_review.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "game_parsers/common/log_time.h"
#include "game_parsers/wow_combat_log.h"
#include "platform/paths.h"
#include "platform/windows_drives.h"
#include "util/log.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace velkaro::game_parsers {

std::optional<std::uint64_t> log_time_to_video_ms(std::string_view time_text, std::uint64_t base_ms,
                                                  std::uint64_t duration_ms, std::int32_t tz_minutes) {
    const auto clock = parse_clock_ms(time_text);
    if (!clock) return std::nullopt;
    return clock_to_video_ms(*clock, base_clock_ms(base_ms, tz_minutes), duration_ms);
}


// ---- Client folders ------------------------------------------------------------------

std::vector<fs::path> read_wow_client_dirs_from(const fs::path& list_file) {
    std::ifstream in(list_file, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    std::vector<fs::path> out;
    const std::string text = ss.str();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = trim_unicode_white(std::string_view(text).substr(start, end - start));
        if (!line.empty()) out.emplace_back(std::string(line));
        start = end + 1;
    }
    return out;
}

std::vector<fs::path> read_wow_client_dirs() { return read_wow_client_dirs_from(platform::app_data_dir() / "wow_clients.txt"); }

bool is_wow_client_exe_name(std::string_view name) {
    static constexpr std::string_view kNames[] = {"wow.exe",      "wowclassic.exe",  "wowt.exe",       "wowb.exe",
                                                  "wowclassict.exe", "wowclassicb.exe", "wow-64.exe"};
    const std::string lower = ascii_lower(name);
    return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

namespace {

std::string_view base_name_any_sep(std::string_view p) {
    const auto sep = p.find_last_of("\\/");
    return sep == std::string_view::npos ? p : p.substr(sep + 1);
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<fs::path> find_running_exe_paths_in(const fs::path& proc_root) {
    std::vector<std::pair<long, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (!all_digits(pid)) continue;
        std::error_code lec;
        // A native client: its executable link names it.
        const fs::path exe = fs::read_symlink(it->path() / "exe", lec);
        if (!lec && is_wow_client_exe_name(exe.filename().string())) {
            found.emplace_back(std::stol(pid), exe);
            continue;
        }
        // A client under Wine: the loader is the executable; the command line keeps the
        // Windows image path.
        std::ifstream cmd(it->path() / "cmdline", std::ios::binary);
        std::string argv0;
        if (!cmd || !std::getline(cmd, argv0, '\0')) continue;
        if (!is_wow_client_exe_name(base_name_any_sep(argv0))) continue;
        if (auto mapped = platform::map_windows_path(argv0)) {
            found.emplace_back(std::stol(pid), *mapped);
        } else if (!argv0.empty() && argv0.front() == '/') {
            found.emplace_back(std::stol(pid), fs::path(argv0));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    for (auto& [pid, path] : found) out.push_back(std::move(path));
    return out;
}

std::vector<fs::path> find_running_exe_paths() { return find_running_exe_paths_in("/proc"); }

// ---- Log conversion and facts -------------------------------------------------------

std::pair<std::string, bool> convert_legacy_wow_log(std::string text, std::uint64_t, std::int32_t) {
    return {std::move(text), false};
}

std::optional<std::string> normalize_wow_class(std::string_view) { return std::nullopt; }

std::size_t annotate_pvp_spells(std::vector<GameHighlightEvent>&, std::string_view, const std::optional<std::string>&) {
    return 0;
}

CcLedgerCounts build_cc_ledger_facts(std::vector<GameHighlightEvent>& events, const std::optional<std::string>&) {
    // The parser's bookkeeping events never reach a reply.
    std::erase_if(events, [](const GameHighlightEvent& e) { return is_wow_internal_event_type(e.event_type); });
    return {};
}

// ---- Log review ------------------------------------------------------------------------

namespace {

Json real_json(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

Json wow_log_review_to_json(const WowLogReview& r) {
    Json o = Json::object();
    o["player"] = r.player;
    o["zone"] = r.zone ? Json(*r.zone) : Json(nullptr);
    o["span_ms"] = r.span_ms;
    o["fight_ms"] = r.fight_ms;
    o["fights"] = r.fights;
    o["kills"] = r.kills;
    o["deaths"] = r.deaths;
    o["total_dmg"] = r.total_dmg;
    o["dps"] = real_json(r.dps);
    o["dmg_taken"] = r.dmg_taken;
    o["interrupts"] = r.interrupts;
    o["enemy_casts"] = r.enemy_casts;
    o["multi_pulls"] = r.multi_pulls;
    o["low_hp_fights"] = r.low_hp_fights;
    o["capped_ms"] = r.capped_ms ? Json(*r.capped_ms) : Json(nullptr);
    Json openers = Json::array();
    for (const auto& [name, n] : r.openers) openers.push_back(Json::array({name, n}));
    o["openers"] = std::move(openers);
    Json cp = Json::array();
    for (const auto& [a, b] : r.finisher_cp) cp.push_back(Json::array({a, b}));
    o["finisher_cp"] = std::move(cp);
    o["evisc_kills"] = Json::array({r.evisc_kills.first, r.evisc_kills.second});
    Json skills = Json::array();
    for (const auto& s : r.skills) {
        skills.push_back(Json{{"name", s.name}, {"dmg", s.dmg}, {"share", real_json(s.share)}, {"hits", s.hits},
                              {"crit_pct", real_json(s.crit_pct)}, {"casts", s.casts}});
    }
    o["skills"] = std::move(skills);
    Json findings = Json::array();
    for (const auto& f : r.findings) {
        findings.push_back(Json{{"title", f.title}, {"detail", f.detail}, {"severity", f.severity}, {"kind", f.kind},
                                {"args", f.args}});
    }
    o["findings"] = std::move(findings);
    Json moments = Json::array();
    for (const auto& m : r.moments) moments.push_back(Json{{"t_ms", m.t_ms}, {"text", m.text}, {"score", m.score}});
    o["moments"] = std::move(moments);
    Json recaps = Json::array();
    for (const auto& d : r.death_recaps) {
        Json by = Json::array();
        for (const auto& [who, n] : d.by_source) by.push_back(Json::array({who, n}));
        Json killer = nullptr;
        if (d.killer) killer = Json::array({std::get<0>(*d.killer), std::get<1>(*d.killer), std::get<2>(*d.killer)});
        Json cc = Json::array();
        for (const auto& [a, b, c] : d.cc) cc.push_back(Json::array({a, b, c}));
        recaps.push_back(Json{{"t_ms", d.t_ms}, {"ttd_ms", d.ttd_ms}, {"from_hp", real_json(d.from_hp)},
                              {"by_source", std::move(by)}, {"killer", std::move(killer)}, {"heals", d.heals},
                              {"cc", std::move(cc)}, {"my_casts", d.my_casts}});
    }
    o["death_recaps"] = std::move(recaps);
    return o;
}

std::optional<WowLogReview> review_wow_log(std::string_view, std::uint64_t, std::uint64_t, std::int32_t) {
    return std::nullopt;
}

// ---- Freeze frames --------------------------------------------------------------------

Json cc_freeze_frame_to_json(const CcFreezeFrame& f) {
    Json o = Json::object();
    o["tEventMs"] = f.t_event_ms;
    o["tFreezeMs"] = f.t_freeze_ms;
    o["spell"] = f.spell;
    o["category"] = f.category;
    o["drLevel"] = f.dr_level;
    o["heldMs"] = f.held_ms;
    o["foe"] = f.foe;
    o["consequence"] = f.consequence;
    o["consequenceMs"] = f.consequence_ms ? Json(*f.consequence_ms) : Json(nullptr);
    o["line1"] = f.line1;
    o["line2"] = f.line2;
    o["reasons"] = f.reasons;
    return o;
}

std::vector<CcFreezeFrame> pick_cc_freeze_frames(const std::vector<GameHighlightEvent>&, bool) { return {}; }

// ---- PvP coach add-on ------------------------------------------------------------------

Json coach_decision_entry_to_json(const CoachDecisionEntry& e) {
    auto opt_text = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
    Json rows = Json::array();
    for (const auto& r : e.rows) {
        Json row = Json::object();
        row["t_ms"] = r.t_ms;
        row["label"] = r.label;
        row["verdict"] = r.verdict;
        row["result"] = opt_text(r.result);
        row["outcome"] = opt_text(r.outcome);
        rows.push_back(std::move(row));
    }
    Json o = Json::object();
    o["zone"] = opt_text(e.zone);
    o["rows"] = std::move(rows);
    o["pressed"] = e.pressed;
    o["late"] = e.late;
    o["missed"] = e.missed;
    o["key"] = e.key ? Json(*e.key) : Json(nullptr);
    o["at_ms"] = e.at_ms;
    return o;
}

std::optional<fs::path> find_pvp_coach_file(const fs::path& combat_log) {
    const fs::path client = combat_log.parent_path().parent_path();
    const fs::path account = client / "WTF" / "Account";
    std::error_code ec;
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    for (fs::directory_iterator it(account, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_directory(fec)) continue;
        const fs::path file = it->path() / "SavedVariables" / "VelkaroPvPCoach.lua";
        if (!fs::is_regular_file(file, fec)) continue;
        const auto t = fs::last_write_time(file, fec);
        if (fec) continue;
        if (!best || t > best_time) {
            best = file;
            best_time = t;
        }
    }
    return best;
}

std::vector<std::pair<std::uint64_t, std::string>> collect_own_casts(const std::vector<GameHighlightEvent>& events) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& e : events) {
        if (e.event_type != "spell_cast" || !e.is_opponent || *e.is_opponent) continue;
        std::string_view rest;
        if (e.description.starts_with("施放: ")) rest = std::string_view(e.description).substr(std::string_view("施放: ").size());
        else if (e.description.starts_with("开启大招: ")) rest = std::string_view(e.description).substr(std::string_view("开启大招: ").size());
        else continue;
        const std::size_t end = std::min(rest.find('('), rest.find("【"));
        out.emplace_back(e.t_ms, std::string(rest.substr(0, end)));
    }
    return out;
}

OutcomeTimes collect_outcome_times(const std::vector<GameHighlightEvent>& events) {
    OutcomeTimes out;
    for (const auto& e : events) {
        if (e.event_type == "death") out.deaths.push_back(e.t_ms);
        else if (e.event_type == "kill" || e.event_type == "assist") out.kills.emplace_back(e.t_ms, e.source_name);
    }
    std::sort(out.deaths.begin(), out.deaths.end());
    std::stable_sort(out.kills.begin(), out.kills.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.any = !events.empty();
    return out;
}

std::optional<CoachReview> parse_pvp_coach_log(std::string_view, std::uint64_t, std::uint64_t, std::string_view,
                                               const std::vector<std::pair<std::uint64_t, std::string>>&,
                                               const OutcomeTimes&) {
    return std::nullopt;
}

std::vector<GameHighlightEvent> read_pvp_coach_log(const fs::path& source_log, std::uint64_t base_ms,
                                                   std::uint64_t duration_ms, std::string_view player_name,
                                                   const std::vector<GameHighlightEvent>& events) {
    const auto file = find_pvp_coach_file(source_log);
    if (!file) return {};
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        log_for("mouse_analysis")->warn("[GameLog] 教练插件记录读不了 {}: {}", file->string(), "cannot open");
        return {};
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string text = decode_utf8_lossy(ss.str());
    auto review = parse_pvp_coach_log(text, base_ms, duration_ms, player_name, collect_own_casts(events),
                                      collect_outcome_times(events));
    if (!review) return {};
    return std::move(review->events);
}

}  // namespace velkaro::game_parsers
