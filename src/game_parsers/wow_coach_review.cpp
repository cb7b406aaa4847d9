// The PvP coach add-on's records over one recording: review and match-up lines, prompts
// judged against the player's casts, runs of like prompts with their result checks, and
// the per-session decision reports.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "game_parsers/wow_coach_lua.h"
#include "game_parsers/wow_review.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 12> kPveRules{"pve_cap",   "pve_snd",   "pve_aoe",     "enh_aoe",
                                                     "enh_st",    "pve_mark",  "pve_build",   "pve_evisc",
                                                     "pve_armor", "pve_rupture", "pve_dance_amb", "pve_dance_fin"};
constexpr std::array<std::string_view, 6> kDeathRules{"lowhp", "setup", "burst", "focused", "selftrinket", "prep_follow"};

bool is_one_of(std::span<const std::string_view> set, std::string_view s) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

std::optional<std::uint64_t> result_window(std::string_view rule) {
    if (rule == "killwindow" || rule == "kidney" || rule == "trinket") return 15000;
    if (rule == "execute") return 6000;
    return std::nullopt;
}

// A non-empty string field of a record.
std::optional<std::string> text_of(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> number_of(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The record's wall-clock time in ms; none when negative.
std::optional<std::uint64_t> record_wall_ms(double start_s, const Json& record) {
    const double a = start_s * 1000.0 + number_of(record, "t").value_or(0.0) * 1000.0;
    if (a < 0) return std::nullopt;
    if (std::isnan(a)) return 0;
    if (a >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(a);
}

std::uint64_t round_ms_to_s(std::uint64_t ms) { return (ms + 500) / 1000; }

struct Decision {
    std::string label_full, label;
    std::optional<std::string> how;
    std::string rule, outcome;
    std::optional<std::string> spell, enemy;
    std::uint64_t at_ms = 0;
};

struct Window {
    std::uint64_t base, duration, end;
    bool inside(std::uint64_t t) const { return t >= base && t <= end; }
};

GameHighlightEvent situation(std::uint64_t t_ms, std::string text, std::uint32_t score) {
    return make_game_event(t_ms, "situation", std::move(text), score);
}

std::string tip_label(const Json& prompt, bool with_sub) {
    std::string head = text_of(prompt, "title").value_or(text_of(prompt, "spell").value_or("提示"));
    if (with_sub)
        if (const auto sub = text_of(prompt, "sub")) return fmt::format("{}({})", head, *sub);
    return head;
}

// Runs of like prompts into lines, result checks, rows and the zone report of a session.
void finish_session(const std::vector<Decision>& decisions, const Json& session, const Window& w,
                    const OutcomeTimes& index, CoachReview& out) {
    std::vector<CoachDecisionRow> rows;
    for (std::size_t i = 0; i < decisions.size();) {
        std::size_t j = i + 1;
        while (j < decisions.size() && decisions[j].rule == decisions[i].rule && decisions[j].spell == decisions[i].spell &&
               (decisions[j].at_ms > decisions[j - 1].at_ms ? decisions[j].at_ms - decisions[j - 1].at_ms : 0) <= 8000)
            ++j;
        const Decision& first = decisions[i];
        const Decision& last = decisions[j - 1];
        const std::size_t n = j - i;
        std::size_t hits = 0, lates = 0, misses = 0;
        for (std::size_t k = i; k < j; ++k) {
            hits += decisions[k].outcome == "hit";
            lates += decisions[k].outcome == "late";
            misses += decisions[k].outcome == "expired";
        }
        const bool pve = is_one_of(kPveRules, first.rule);
        if (pve && lates == 0 && misses == 0) {
            i = j;
            continue;
        }
        std::string line;
        std::uint32_t score = 0;
        auto pick = [&](std::uint32_t pve_score, std::uint32_t other) { score = pve ? pve_score : other; };
        if (n == 1) {
            const auto& label = first.label_full;
            if (!first.spell) line = fmt::format("教练提醒:{}", label), pick(20, 40);
            else if (first.outcome == "hit") line = fmt::format("教练提示:{} → 你按了:{}", label, first.how.value_or("按对了")), pick(25, 70);
            else if (first.outcome == "late") line = fmt::format("教练提示:{} → {}", label, first.how.value_or("晚了才按")), pick(20, 45);
            else if (first.outcome == "expired") line = fmt::format("教练提示:{} → 没按", label), pick(20, 45);
            else line = fmt::format("教练提示:{}", label), pick(15, 35);
        } else {
            const std::uint64_t span = last.at_ms > first.at_ms ? last.at_ms - first.at_ms : 0;
            const auto head = fmt::format("{} ×{}(这 {} 秒内连续提示)", first.label, n, std::max<std::uint64_t>(1, round_ms_to_s(span)));
            if (!first.spell) line = fmt::format("教练提醒:{}", head), pick(20, 40);
            else if (lates == 0 && misses == 0 && hits == n) line = fmt::format("教练提示:{} → 都按了", head), pick(25, 70);
            else if (lates == 0 && misses == 0 && hits == 0) line = fmt::format("教练提示:{}", head), pick(15, 35);
            else if (lates == 0 && hits == 0 && misses == n) line = fmt::format("教练提示:{} → 都没按", head), pick(30, 50);
            else {
                std::string parts;
                for (const auto& [word, count] : {std::pair{"按了", hits}, std::pair{"晚按", lates}, std::pair{"漏了", misses}}) {
                    if (count == 0) continue;
                    if (!parts.empty()) parts += "、";
                    parts += fmt::format("{} {} 次", word, count);
                }
                line = fmt::format("教练提示:{} → {}", head, parts), pick(25, 55);
            }
        }
        const auto window = result_window(first.rule);
        if (first.spell && (is_one_of(kDeathRules, first.rule) || window)) {
            const std::uint64_t first_off = first.at_ms > w.base ? first.at_ms - w.base : 0;
            const std::uint64_t last_off = last.at_ms > w.base ? last.at_ms - w.base : 0;
            bool pressed = false;
            for (std::size_t k = i; k < j; ++k) pressed |= decisions[k].outcome == "late" || decisions[k].outcome == "hit";
            std::optional<std::string> result, outcome;
            if (!window) {
                const auto d = std::find_if(index.deaths.begin(), index.deaths.end(),
                                            [&](std::uint64_t t) { return t >= first_off && t <= last_off + 15000; });
                if (d != index.deaths.end()) {
                    const auto s = round_ms_to_s(*d > last_off ? *d - last_off : 0);
                    result = pressed ? fmt::format("按了,{} 秒后还是阵亡", s) : fmt::format("{} 秒后阵亡", s);
                    outcome = "died";
                } else if (index.any && w.duration >= last_off + 15000) {
                    result = "之后 15 秒没有倒下";
                    outcome = "survived";
                }
            } else {
                const auto k = std::find_if(index.kills.begin(), index.kills.end(), [&](const auto& kill) {
                    if (kill.first < first_off || kill.first > last_off + *window) return false;
                    return !first.enemy || kill.second.value_or("").find(*first.enemy) != std::string::npos;
                });
                if (k != index.kills.end()) {
                    const auto s = round_ms_to_s(k->first > last_off ? k->first - last_off : 0);
                    const std::string name = k->second.value_or("");
                    result = fmt::format("{} 秒后击杀 [{}]", s, name.substr(0, name.find('-')));
                    outcome = "kill";
                } else if (first.rule == "killwindow" && index.any && w.duration >= last_off + *window) {
                    result = fmt::format("之后 {} 秒没杀掉人", *window / 1000);
                    outcome = "no_kill";
                }
            }
            if (result) {
                line += fmt::format(";结果:{}", *result);
                if (outcome == "died" || outcome == "kill") score = 75;
            }
            std::string verdict = "没判";
            if (hits == n) verdict = "按了";
            else if (lates) verdict = "晚按";
            else if (misses) verdict = "没按";
            rows.push_back({first.at_ms - w.base, first.label, verdict, result, outcome});
        }
        out.events.push_back(situation(first.at_ms - w.base, std::move(line), score));
        i = j;
    }
    if (rows.size() < 2) return;
    CoachDecisionEntry report;
    report.zone = text_of(session, "zone");
    for (std::size_t k = 0; k < rows.size() && !report.key; ++k)
        if (rows[k].verdict != "按了" && rows[k].outcome == "died") report.key = k;
    for (std::size_t k = 0; k < rows.size() && !report.key; ++k)
        if (rows[k].outcome == "died") report.key = k;
    for (std::size_t k = 0; k < rows.size() && !report.key; ++k)
        if (rows[k].outcome == "kill") report.key = k;
    for (const auto& r : rows) report.at_ms = std::max(report.at_ms, r.t_ms);
    for (const auto d : index.deaths)
        if (d >= report.at_ms && d <= report.at_ms + 15000) {
            report.at_ms = d;
            break;
        }
    for (const auto& r : rows) {
        report.pressed += r.verdict == "按了";
        report.late += r.verdict == "晚按";
        report.missed += r.verdict == "没按";
    }
    auto summary = fmt::format("赛后决策复盘(教练插件):这一段 {} 个关键决策 —— 按了 {}、晚按 {}、没按 {}", rows.size(),
                               report.pressed, report.late, report.missed);
    if (report.key) {
        const auto& k = rows[*report.key];
        summary += fmt::format(";最要紧的一处:{}:{:02} {}({}),{}", k.t_ms / 60000, (k.t_ms / 1000) % 60, k.label,
                               k.verdict, k.result.value_or(""));
    }
    out.events.push_back(situation(report.at_ms, std::move(summary), 72));
    report.rows = std::move(rows);
    out.entries.push_back(std::move(report));
}

}  // namespace

std::string coach_tip_label(const Json& prompt, bool with_sub) { return tip_label(prompt, with_sub); }

Result<CoachReview> parse_pvp_coach_log(std::string_view text, std::uint64_t base_ms, std::uint64_t duration_ms,
                                        std::string_view player_name,
                                        const std::vector<std::pair<std::uint64_t, std::string>>& casts,
                                        const OutcomeTimes& index) {
    auto globals = read_lua_assignments(text);
    if (!globals) return std::unexpected(globals.error());
    CoachReview out;
    const auto root = globals->find("VelkaroPvPCoachLog");
    if (root == globals->end() || !root->is_object() || !root->contains("sessions")) return out;
    const Window w{base_ms, duration_ms, base_ms + duration_ms};
    for (const Json* session : coach_value_as_list((*root)["sessions"])) {
        if (!session->is_object()) continue;
        if (!player_name.empty())
            if (const auto ch = text_of(*session, "char"); ch && !player_name.starts_with(*ch)) continue;
        const auto start = number_of(*session, "start");
        if (!start || !session->contains("events")) continue;
        const auto events = coach_value_as_list((*session)["events"]);
        std::vector<Decision> decisions;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const Json& ev = *events[i];
            if (!ev.is_object()) continue;
            const auto kind = text_of(ev, "kind").value_or("");
            const auto abs = record_wall_ms(*start, ev);
            if (kind == "review") {
                const auto body = text_of(ev, "text");
                if (!body || !abs || !w.inside(*abs)) continue;
                auto line = fmt::format("战斗复盘:{}", *body);
                if (const auto h = text_of(ev, "habits")) line += fmt::format(";老毛病:{}", *h);
                if (const auto t = text_of(ev, "tips")) line += fmt::format(";教练建议:{}", *t);
                out.events.push_back(situation(*abs - base_ms, std::move(line), 60));
            } else if (kind == "arena") {
                const auto body = text_of(ev, "text");
                if (!body || !abs || !w.inside(*abs)) continue;
                out.events.push_back(situation(*abs - base_ms, fmt::format("竞技场对阵(教练插件):{}", *body), 55));
            } else if (kind == "enemy") {
                const auto enemy = text_of(ev, "enemy"), spec = text_of(ev, "spec");
                if (!enemy || !spec || !abs || !w.inside(*abs)) continue;
                const bool healer = text_of(ev, "role") == std::optional<std::string>("healer");
                out.events.push_back(situation(
                    *abs - base_ms, fmt::format("对手 [{}] 认出是{}{}(按他放的招牌技能)", *enemy, *spec, healer ? ",是治疗" : ""),
                    40));
            } else if (kind == "prompt") {
                const auto rule = text_of(ev, "rule").value_or("");
                if (rule == "test" || rule == "move") continue;
                const Json* next = i + 1 < events.size() && events[i + 1]->is_object() ? events[i + 1] : nullptr;
                std::string outcome;
                if (next) {
                    const auto k = text_of(*next, "kind").value_or("");
                    if (k == "hit" || k == "expired" || k == "replaced") outcome = k;
                }
                if (outcome.empty()) next = nullptr;
                const auto spell = text_of(ev, "spell");
                const auto next_abs = next ? record_wall_ms(*start, *next) : std::nullopt;
                auto at = outcome == "hit" ? next_abs : abs;
                if (!at) continue;
                std::optional<std::string> how = next ? text_of(*next, "how") : std::nullopt;
                if (outcome != "hit" && spell && *at >= base_ms) {
                    const std::uint64_t an = *at - base_ms;
                    const std::uint64_t deadline = next && next_abs ? (*next_abs > base_ms ? *next_abs - base_ms : 0) : an + 8000;
                    const std::uint64_t lo = an > 500 ? an - 500 : 0;
                    std::uint64_t hi = an + 8000;
                    for (std::size_t k = i + 1; k < events.size(); ++k) {
                        const Json& later = *events[k];
                        if (!later.is_object() || text_of(later, "kind") != std::optional<std::string>("prompt") ||
                            text_of(later, "spell") != spell)
                            continue;
                        if (const auto la = record_wall_ms(*start, later)) {
                            const std::uint64_t limit = *la > base_ms ? *la - base_ms : 0;
                            hi = std::min(hi, limit > 500 ? limit - 500 : 0);
                        }
                        break;
                    }
                    const std::pair<std::uint64_t, std::string>* press = nullptr;
                    for (const auto& c : casts)
                        if (c.first >= lo && c.first <= hi && c.second == *spell && (!press || c.first < press->first)) press = &c;
                    if (press && press->first > deadline + 500) {
                        outcome = "late";
                        how = fmt::format("晚了 {:.1f} 秒才按", static_cast<double>(press->first - an) / 1000.0);
                    } else if (press) {
                        outcome = "hit";
                        how.reset();
                        at = base_ms + press->first;
                    }
                }
                if (outcome == "hit" && spell && *at >= base_ms) {
                    const std::uint64_t off = *at - base_ms;
                    const std::uint64_t lo = off > 1500 ? off - 1500 : 0;
                    const std::pair<std::uint64_t, std::string>* best = nullptr;
                    std::uint64_t best_d = 0;
                    for (const auto& c : casts) {
                        if (c.first < lo || c.first > off + 500 || c.second != *spell) continue;
                        const auto d = c.first > off ? c.first - off : off - c.first;
                        if (!best || d < best_d) best = &c, best_d = d;
                    }
                    if (best) at = base_ms + best->first;
                }
                if (!w.inside(*at)) continue;
                decisions.push_back({tip_label(ev, true), tip_label(ev, false), how, rule, outcome, spell,
                                     text_of(ev, "enemy"), *at});
            }
        }
        finish_session(decisions, *session, w, index, out);
    }
    std::stable_sort(out.events.begin(), out.events.end(), [](const auto& a, const auto& b) { return a.t_ms < b.t_ms; });
    return out;
}

Result<std::string> read_coach_saved_variables(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return fail("not a regular file");
    const auto size = fs::file_size(file, ec);
    if (ec) return fail("{}", ec.message());
    if (size > kMaxCoachFileBytes) return fail("the file is too large ({} bytes, the limit is {} bytes)", size, kMaxCoachFileBytes);
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("{}", std::error_code(errno, std::generic_category()).message());
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return fail("read failed");
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return decode_utf8_lossy(bytes);
}

std::vector<GameHighlightEvent> read_pvp_coach_log(const fs::path& source_log, std::uint64_t base_ms,
                                                   std::uint64_t duration_ms, std::string_view player_name,
                                                   const std::vector<GameHighlightEvent>& events) {
    auto log = log_for("game_parsers::wow_coach");
    const auto file = find_pvp_coach_file(source_log);
    if (!file) return {};
    const auto text = read_coach_saved_variables(*file);
    if (!text) {
        log->warn("[GameLog] the coach add-on's record cannot be read {}: {}", file->string(), text.error().message);
        return {};
    }
    auto review = parse_pvp_coach_log(*text, base_ms, duration_ms, player_name, collect_own_casts(events),
                                      collect_outcome_times(events));
    if (!review) {
        log->warn("[GameLog] the coach add-on's record does not read {}: {}", file->string(), review.error().message);
        return {};
    }
    log->info("[GameLog] coach add-on record: {} events within the recording ({})", review->events.size(), file->string());
    return std::move(review->events);
}

std::vector<CoachDecisionEntry> read_coach_decision_review(const fs::path& source_log, std::uint64_t base_ms,
                                                           std::uint64_t duration_ms, std::string_view player_name,
                                                           const std::vector<GameHighlightEvent>& events) {
    const auto file = find_pvp_coach_file(source_log);
    if (!file) return {};
    const auto text = read_coach_saved_variables(*file);
    if (!text) return {};
    auto review = parse_pvp_coach_log(*text, base_ms, duration_ms, player_name, collect_own_casts(events),
                                      collect_outcome_times(events));
    if (!review) return {};
    return std::move(review->entries);
}

}  // namespace velkaro::game_parsers
