// The WoW review services: client folders, running clients, the log review, freeze frames
// and the coach's records as JSON.
#include "game_parsers/wow_review.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "game_parsers/common/log_time.h"
#include "game_parsers/wow_combat_log.h"
#include "platform/paths.h"
#include "platform/process_list.h"
#include "platform/windows_drives.h"
#include "util/log.h"
#include "util/record_writer.h"
#include "util/text.h"
#include "game_parsers/common/wow_texts.h"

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
        const std::string_view raw = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // A damaged line costs only itself, not the other remembered folders.
        if (!is_valid_utf8(raw)) continue;
        const std::string_view line = trim_unicode_white(raw);
        if (!line.empty()) out.emplace_back(std::string(line));
    }
    return out;
}

std::vector<fs::path> read_wow_client_dirs() { return read_wow_client_dirs_from(platform::app_data_dir() / "wow_clients.txt"); }

bool is_wow_exe_name(std::string_view name) {
    static constexpr std::string_view kNames[] = {"wow.exe",      "wowclassic.exe",  "wowt.exe",       "wowb.exe",
                                                  "wowclassict.exe", "wowclassicb.exe", "wow-64.exe"};
    const std::string lower = ascii_lower(trim_unicode_white(name));
    return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

namespace {

std::string_view base_name_any_sep(std::string_view p) {
    const auto sep = p.find_last_of("\\/");
    return sep == std::string_view::npos ? p : p.substr(sep + 1);
}

// The client's image path: the executable itself for a native client, else (a client
// under Wine, whose executable is the loader) the Windows path of its command line.
std::optional<fs::path> client_image_path(const platform::ProcessEntry& p) {
    if (!p.exe.empty() && is_wow_exe_name(p.exe.filename().string())) return p.exe;
    if (!is_wow_exe_name(base_name_any_sep(p.argv0))) return std::nullopt;
    if (auto mapped = platform::map_windows_path(p.argv0)) return mapped;
    if (!p.argv0.empty() && p.argv0.front() == '/') return fs::path(p.argv0);
    return std::nullopt;
}

}  // namespace

std::vector<RunningExe> find_running_exe_paths_in(const fs::path& proc_root) {
    std::vector<RunningExe> out;
    const auto procs = platform::list_processes(
        [](const platform::ProcessEntry& p) { return client_image_path(p).has_value(); }, proc_root);
    for (const auto& p : procs) {
        auto path = client_image_path(p);
        if (!path || path->empty() || !p.start_ms) continue;
        out.push_back({std::move(*path), *p.start_ms, p.pid});
    }
    return out;
}

std::vector<RunningExe> find_running_exe_paths() { return find_running_exe_paths_in("/proc"); }

// ---- Log conversion and facts -------------------------------------------------------

// ---- Log review ------------------------------------------------------------------------

namespace {

Json real_json(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

Json wow_log_review_to_json(const WowLogReview& r) {
    using R = WowLogReview;
    Json o = records::write_fields(r, "player", &R::player, "zone", &R::zone, "span_ms", &R::span_ms, "fight_ms",
                                   &R::fight_ms, "fights", &R::fights, "kills", &R::kills, "deaths", &R::deaths,
                                   "total_dmg", &R::total_dmg);
    o["dps"] = real_json(r.dps);
    records::put_fields(o, r, "dmg_taken", &R::dmg_taken, "interrupts", &R::interrupts, "enemy_casts",
                        &R::enemy_casts, "multi_pulls", &R::multi_pulls, "low_hp_fights", &R::low_hp_fights,
                        "capped_ms", &R::capped_ms);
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


// ---- Freeze frames --------------------------------------------------------------------

Json cc_freeze_frame_to_json(const CcFreezeFrame& f) {
    using F = CcFreezeFrame;
    return records::write_fields(f, "tEventMs", &F::t_event_ms, "tFreezeMs", &F::t_freeze_ms, "spell", &F::spell,
                                 "category", &F::category, "drLevel", &F::dr_level, "heldMs", &F::held_ms, "foe",
                                 &F::foe, "consequence", &F::consequence, "consequenceMs", &F::consequence_ms, "line1",
                                 &F::line1, "line2", &F::line2, "reasons", &F::reasons);
}


// ---- PvP coach add-on ------------------------------------------------------------------

Json coach_decision_entry_to_json(const CoachDecisionEntry& e) {
    using Row = CoachDecisionRow;
    using E = CoachDecisionEntry;
    Json rows = Json::array();
    for (const auto& r : e.rows)
        rows.push_back(records::write_fields(r, "t_ms", &Row::t_ms, "label", &Row::label, "verdict", &Row::verdict,
                                             "result", &Row::result, "outcome", &Row::outcome));
    Json o = records::write_fields(e, "zone", &E::zone);
    o["rows"] = std::move(rows);
    records::put_fields(o, e, "pressed", &E::pressed, "late", &E::late, "missed", &E::missed, "key", &E::key, "at_ms",
                        &E::at_ms);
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
        if (e.description.starts_with(kWowCastPrefix)) rest = std::string_view(e.description).substr(kWowCastPrefix.size());
        else if (e.description.starts_with(kWowBigCastPrefix)) rest = std::string_view(e.description).substr(kWowBigCastPrefix.size());
        else continue;
        const auto name = trim_unicode_white(rest.substr(0, std::min(rest.find('('), rest.find("【"))));
        if (!name.empty()) out.emplace_back(e.t_ms, std::string(name));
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

}  // namespace velkaro::game_parsers

namespace velkaro::game_parsers {
namespace {

// A double as the shortest text that reads back to it, always with a point or an exponent
// ("3.0", "0.1", "1e-7", "1e21"); "null" when not finite.
void append_short_float(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    const auto e = text.find('e');
    if (e == std::string_view::npos) {
        out += text;
        if (text.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    out += text.substr(0, e + 1);
    auto exp = text.substr(e + 1);
    if (exp.front() == '-') {
        out += '-';
        exp.remove_prefix(1);
    } else if (exp.front() == '+') {
        exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out += exp;
}

void append_compact(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!std::exchange(first, false)) out += ',';
                out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
                out += ':';
                append_compact(out, it.value());
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!std::exchange(first, false)) out += ',';
                append_compact(out, item);
            }
            out += ']';
            break;
        }
        case Json::value_t::number_float: append_short_float(out, v.get<double>()); break;
        default: out += v.dump(-1, ' ', false, Json::error_handler_t::replace); break;
    }
}

}  // namespace

std::string write_wow_log_review(const std::optional<WowLogReview>& review) {
    if (!review) return "null";
    std::string out;
    append_compact(out, wow_log_review_to_json(*review));
    return out;
}

}  // namespace velkaro::game_parsers
