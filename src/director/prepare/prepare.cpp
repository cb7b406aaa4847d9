// The preparation pass: game events weighed per window, counters and their stalls, turn-in
// cues and quest lines as facts.
#include "director/prepare/prepare.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "director/prompt_parts/prompt_parts.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Situations worth a narration line whatever their weight, as the game-log parsers begin them.
VK_PROTECTED_WORDS(kSituationPrefixes, "首领战开始", "首领战结束", "首领战录到结束", "战场首领被击杀", "决斗对手",
                   "团灭", "Boss fight started", "Boss fight ended", "Duel opponent", "Wipe");
VK_WORD_LIST_VIEW(kSituationView, kSituationPrefixes);

// Turn-in banners as OCR reads them, folded (a to z and ideographs only).
VK_PROTECTED_WORDS(kTurnInPhrases, "questcomplete", "questturnedin", "questcompleted", "任务完成", "任務完成",
                   "完成任务", "任务已完成", "交付任务");
VK_WORD_LIST_VIEW(kTurnInView, kTurnInPhrases);

// Stall line pieces: after the label, cur, total, the length, t and until.
VK_PROTECTED_WORDS(kStallPieces, " 卡在 ", "/", " 不动约 ", " 秒(", "s 到 ", "s 之间没有进展)");
VK_WORD_LIST_VIEW(kStallView, kStallPieces);

// Progress descriptions: D1-D4 (a completed count), G1-G3 (a count that moved), O1-O3 (the
// open siblings clause) and T1-T2 (the turn-in).
VK_PROTECTED_WORDS(kProgressPieces, "任务目标达成:", "/", "(计数已满", ")", "任务进度:", "/", "",
                   ";同名目标还有 ", " 个没满:", "", "交任务", "(任务完成)");
VK_WORD_LIST_VIEW(kProgressView, kProgressPieces);
enum ProgressPiece : std::size_t { D1, D2, D3, D4, G1, G2, G3, O1, O2, O3, T1, T2 };

VK_PROTECTED_TEXT(kObjectivesHeader, "Objectives at this point (as the quest tracker showed them):");
VK_PROTECTED_TEXT(kObjectivesFooter, "Speak only of progress already made; do not announce what is still to come.");

// Remaining-objective phrases of Chinese narration, as stored (no case folding).
VK_PROTECTED_WORDS(kStaleClaimPhrases, "还差", "还剩", "再来一个", "最后一个", "还要再", "还没完成", "就差");
VK_WORD_LIST_VIEW(kStaleClaimView, kStaleClaimPhrases);

// A key that orders like its number, with NaN placed below everything: a total order, so
// no ordering meets an incomparable pair. The request's numbers are finite (JSON has no
// NaN), so a NaN would be a slip of the pass itself; the sort stays well defined and the
// pass still answers rather than failing the whole preparation.
double order_key(double x) { return std::isnan(x) ? -std::numeric_limits<double>::infinity() : x; }

double round_tenth(double x) { return std::round(x * 10.0) / 10.0; }

double event_object_time(const Json& e) {
    const auto it = e.find("t");
    return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string_view progress_piece(ProgressPiece p) { return kProgressView.get()[p]; }

}  // namespace

bool is_key_game_event(const RawGameEvent& e) {
    if (e.type == "kill" || e.type == "flag" || e.type == "death") return true;
    if (e.type != "situation") return false;
    return std::ranges::any_of(kSituationView.get(), [&](std::string_view p) { return e.desc.starts_with(p); });
}

double window_weight(const RawGameEvent& e) {
    if (e.type == "death") return 100;
    if (e.type == "kill") return e.score ? std::max(*e.score, 90.0) : 90.0;
    return e.score.value_or(0.0);
}

Arbitration arbitrate_game_events(std::vector<RawGameEvent>& events, const std::vector<VisibleScene>& zone_scenes,
                                  double beat_sec) {
    Arbitration out;
    std::vector<ZoneRetimeItem> items;
    items.reserve(events.size());
    for (const auto& e : events) items.push_back({e.desc, e.t});
    const auto counts = anchor_zone_events(items, zone_scenes, 0.5);
    out.zone_moved = counts.moved;
    out.zone_unseen = counts.noted;
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].t = items[i].t;
        events[i].desc = items[i].desc.value_or("");
    }

    const double span = std::max(beat_sec, 1.0);  // NaN beat gives 1 s windows too
    std::map<std::int64_t, std::vector<const RawGameEvent*>> windows;
    for (const auto& e : events) windows[saturating_int(std::floor(e.t / span))].push_back(&e);

    for (const auto& [index, window] : windows) {
        std::vector<const RawGameEvent*> keys, others;
        for (const RawGameEvent* e : window) {
            if (is_key_game_event(*e)) keys.push_back(e);
            else if (window_weight(*e) >= 15) others.push_back(e);
        }
        std::ranges::stable_sort(keys, [](const RawGameEvent* a, const RawGameEvent* b) {
            return order_key(window_weight(*a)) > order_key(window_weight(*b));
        });
        std::ranges::stable_sort(others, [](const RawGameEvent* a, const RawGameEvent* b) {
            const double wa = order_key(window_weight(*a)), wb = order_key(window_weight(*b));
            if (wa != wb) return wa > wb;
            if (a->self != b->self) return a->self > b->self;
            return order_key(a->t) < order_key(b->t);
        });
        const std::size_t take = std::max<std::size_t>(keys.size(), 2);
        std::size_t taken = 0;
        for (const auto* list : {&keys, &others})
            for (const RawGameEvent* e : *list) {
                if (taken == take) break;
                out.kept.push_back({*e, window_weight(*e), taken == 0 ? "primary" : "secondary"});
                ++taken;
            }
    }
    std::ranges::stable_sort(out.kept, [](const ArbitratedEvent& a, const ArbitratedEvent& b) {
        const double ta = order_key(a.event.t), tb = order_key(b.event.t);
        if (ta != tb) return ta < tb;
        return order_key(a.w) > order_key(b.w);
    });
    return out;
}

Json write_arbitrated_event(const ArbitratedEvent& a) {
    Json o = Json::object();
    o["t"] = number_or_null(a.event.t);
    o["type"] = a.event.type;
    o["desc"] = a.event.desc;
    o["self"] = a.event.self;
    if (a.event.score) o["score"] = number_or_null(*a.event.score);
    for (const auto& [k, v] : a.event.extra) o[k] = v;
    o["w"] = number_or_null(a.w);
    o["role"] = a.role;
    return o;
}

std::vector<CounterStall> find_counter_stalls(const std::vector<CounterTick>& ticks, double out_duration) {
    std::vector<std::string> labels;
    std::unordered_map<std::string, std::vector<const CounterTick*>> groups;
    for (const auto& t : ticks) {
        auto [it, fresh] = groups.try_emplace(t.label);
        if (fresh) labels.push_back(t.label);
        it->second.push_back(&t);
    }
    std::vector<CounterStall> out;
    for (const auto& label : labels) {
        auto& g = groups[label];
        std::ranges::stable_sort(g, [](const CounterTick* a, const CounterTick* b) { return order_key(a->t) < order_key(b->t); });
        for (std::size_t i = 0; i < g.size(); ++i) {
            const CounterTick& tick = *g[i];
            if (tick.cur >= tick.total) continue;
            const double end = i + 1 < g.size() ? g[i + 1]->t : out_duration;
            if (end - tick.t >= 45.0) out.push_back({tick.label, tick.t, round_tenth(end), tick.cur, tick.total});
        }
    }
    std::ranges::stable_sort(out, [](const CounterStall& a, const CounterStall& b) { return order_key(a.t) < order_key(b.t); });
    return out;
}

std::string fold_for_phrase_match(std::string_view lower) {
    std::string out;
    for (char32_t c : utf8_code_points(lower)) {
        if (c == U'0') out += 'o';
        else if (c == U'1') out += 'l';
        else if ((c >= U'a' && c <= U'z') || (c >= 0x4E00 && c <= 0x9FFF)) append_utf8(out, c);
    }
    return out;
}

std::vector<TurnInCue> find_turn_in_cues(const std::vector<Scene>& samples) {
    std::vector<const Scene*> order;
    for (const auto& s : samples) order.push_back(&s);
    std::ranges::stable_sort(order, [](const Scene* a, const Scene* b) { return order_key(a->t) < order_key(b->t); });
    std::unordered_set<std::int64_t> seconds;
    std::vector<TurnInCue> cues;
    for (const Scene* s : order) {
        if (!s->text || s->text->empty()) continue;
        const std::string folded = fold_for_phrase_match(unicode_lower(*s->text));
        const bool hit = std::ranges::any_of(kTurnInView.get(), [&](std::string_view p) {
            return folded.find(p) != std::string::npos;
        });
        if (!hit) continue;
        const double t1 = round_tenth(s->t);
        if (!seconds.insert(saturating_int(std::round(t1))).second) continue;
        cues.push_back({t1, first_chars(join_words(*s->text), 60)});
    }
    return cues;
}

std::vector<QuestDialogLine> collect_quest_dialogs(const std::vector<Scene>& tracker_samples,
                                                   const std::vector<QuestPanelIn>& panels) {
    std::vector<std::pair<std::optional<std::string>, double>> texts;  // tracker_sample_texts
    for (const auto& s : tracker_samples) texts.emplace_back(s.text, s.t);
    auto lines = quest_state_lines(texts, 8.0);
    std::vector<const QuestPanelIn*> usable;  // keep_usable_quest_panels
    for (const auto& p : panels)
        if (std::isfinite(p.t) && !trim_unicode_white(p.text).empty()) usable.push_back(&p);
    if (usable.empty()) return lines;
    std::vector<QuestDialogLine> out;  // drop_lines_near_panels
    for (auto& line : lines) {
        const bool near = std::ranges::any_of(usable, [&](const QuestPanelIn* p) { return std::fabs(line.t - p->t) < 8.0; });
        if (!near) out.push_back(std::move(line));
    }
    for (const QuestPanelIn* p : usable) out.push_back(format_with_variant_phrase(p->t, p->kind == "turnin", p->text));
    std::ranges::stable_sort(out, [](const QuestDialogLine& a, const QuestDialogLine& b) { return order_key(a.t) < order_key(b.t); });
    return out;
}

std::vector<ProgressEvent> build_progress_events(const std::vector<CounterTick>& ticks,
                                                 const std::vector<TurnInCue>& cues) {
    struct Latest {
        std::uint32_t cur, total;
        std::string label;
    };
    std::vector<const CounterTick*> order;
    for (const auto& t : ticks) order.push_back(&t);
    std::ranges::stable_sort(order, [](const CounterTick* a, const CounterTick* b) { return order_key(a->t) < order_key(b->t); });
    std::map<std::string, Latest> latest;
    std::unordered_map<std::string, std::uint32_t> reported;
    std::vector<ProgressEvent> events;
    for (const CounterTick* tick : order) {
        const std::string label(trim_unicode_white(tick->label));
        latest[tick->key] = {tick->cur, tick->total, label};
        if (tick->cur == 0 && tick->total == 1) continue;
        if (auto it = reported.find(tick->key); it != reported.end() && it->second == tick->cur) continue;
        reported[tick->key] = tick->cur;
        const std::string label_part = label.empty() ? "" : label + " ";
        if (tick->cur >= tick->total) {
            std::vector<std::string> open;  // collect_open_sibling_counts
            for (const auto& [key, st] : latest)
                if (key != tick->key && st.label == label && st.cur < st.total)
                    open.push_back(fmt::format("{}/{}", st.cur, st.total));
            std::string siblings;
            if (!open.empty()) {
                siblings = std::string(progress_piece(O1)) + std::to_string(open.size()) + std::string(progress_piece(O2));
                for (std::size_t i = 0; i < open.size(); ++i) siblings += (i ? "、" : "") + open[i];
                siblings += progress_piece(O3);
            }
            events.push_back({"objective_done",
                              fmt::format("{}{}{}{}{}{}{}{}", progress_piece(D1), label_part, tick->cur, progress_piece(D2), tick->total,
                                          progress_piece(D3), siblings, progress_piece(D4)),
                              tick->t});
        } else {
            events.push_back({"progress",
                              fmt::format("{}{}{}{}{}{}", progress_piece(G1), label_part, tick->cur, progress_piece(G2), tick->total, progress_piece(G3)),
                              tick->t});
        }
    }
    if (!cues.empty()) {
        const TurnInCue* first = &cues.front();
        for (const auto& c : cues)
            if (order_key(c.t) < order_key(first->t)) first = &c;
        const std::string near = first_chars(trim_unicode_white(first->near), 40);
        const std::string near_part = near.empty() ? "" : "：" + near;
        events.push_back({"objective_done", std::string(progress_piece(T1)) + near_part + std::string(progress_piece(T2)), first->t});
    }
    std::ranges::stable_sort(events, [](const ProgressEvent& a, const ProgressEvent& b) { return order_key(a.t) < order_key(b.t); });
    return events;
}

std::vector<std::string> format_counter_line(const std::vector<CounterTick>& ticks, std::size_t limit) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ticks.size() && i < limit; ++i)
        out.push_back(fmt::format("{} {}/{} @{}s", ticks[i].label, ticks[i].cur, ticks[i].total, plain_number(ticks[i].t)));
    return out;
}

std::vector<std::string> format_turn_in_line(const std::vector<TurnInCue>& cues, std::size_t limit) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < cues.size() && i < limit; ++i)
        out.push_back(fmt::format("@{}s  {}", plain_number(cues[i].t), cues[i].near));
    return out;
}

std::vector<std::string> format_stall_line(const std::vector<CounterStall>& stalls, std::size_t limit) {
    const auto p = kStallView.get();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < stalls.size() && i < limit; ++i) {
        const auto& s = stalls[i];
        const double len = std::round(s.until - s.t);
        out.push_back(fmt::format("{}{}{}{}{}{}{}{}{}{}{}{}", s.label, p[0], s.cur, p[1], s.total, p[2], plain_number(len),
                                  p[3], plain_number(s.t), p[4], plain_number(s.until), p[5]));
    }
    return out;
}

PrepareResult prepare_director_facts(PrepareReq req) {
    PrepareResult r;
    auto arb = arbitrate_game_events(req.game_events_raw, req.zone_scenes, req.beat_sec);
    r.zone_moved = arb.zone_moved;
    r.zone_unseen = arb.zone_unseen;
    r.arbitrated_count = arb.kept.size();

    std::vector<Scene> samples;
    samples.reserve(req.tracker_samples.size() + req.scenes.size() + req.click_counter_samples.size());
    for (const auto* list : {&req.tracker_samples, &req.scenes, &req.click_counter_samples})
        samples.insert(samples.end(), list->begin(), list->end());

    std::vector<Json> descs;  // event_desc_objects
    for (const auto& e : req.game_events_raw) descs.push_back(Json{{"desc", e.desc}});
    const bool battleground = localize_bg_map_name(descs).has_value();

    if (!battleground) r.counter_ticks = read_tracker_counters(samples);
    const auto stalls = find_counter_stalls(r.counter_ticks, req.out_duration);
    r.stall_count = stalls.size();
    if (!battleground) {
        r.turn_in_cues = find_turn_in_cues(samples);
        r.quest_dialogs = collect_quest_dialogs(req.tracker_samples, req.quest_panels);
    }
    const auto progress = build_progress_events(r.counter_ticks, r.turn_in_cues);
    r.progress_events = progress.size();
    r.progress_done = static_cast<std::uint64_t>(
        std::ranges::count_if(progress, [](const ProgressEvent& e) { return e.type == "objective_done"; }));

    for (const auto& a : arb.kept) r.game_events.push_back(write_arbitrated_event(a));
    for (const auto& p : progress)
        r.game_events.push_back(Json{{"t", number_or_null(p.t)}, {"type", p.type}, {"desc", p.desc}, {"self", 1}});
    for (const auto& q : r.quest_dialogs)
        r.game_events.push_back(Json{{"t", number_or_null(q.t)}, {"type", "quest_dialog"}, {"desc", q.desc}, {"self", 1}});
    std::ranges::stable_sort(r.game_events, [](const Json& a, const Json& b) {
        return order_key(event_object_time(a)) < order_key(event_object_time(b));
    });

    r.counters = join_lines(format_counter_line(r.counter_ticks, 60));
    r.stalls = join_lines(format_stall_line(stalls, 12));
    r.turnins = join_lines(format_turn_in_line(r.turn_in_cues, 12));
    return r;
}

Json write_prepare_result(const PrepareResult& r) {
    Json o = Json::object();
    Json ticks = Json::array();
    for (const auto& t : r.counter_ticks) ticks.push_back(write_counter_tick(t));
    Json cues = Json::array();
    for (const auto& c : r.turn_in_cues) cues.push_back(write_turn_in_cue(c));
    Json dialogs = Json::array();
    for (const auto& q : r.quest_dialogs) dialogs.push_back(write_quest_dialog_line(q));
    o["counterTicks"] = std::move(ticks);
    o["counters"] = r.counters;
    o["stalls"] = r.stalls;
    o["turnins"] = r.turnins;
    o["turnInCues"] = std::move(cues);
    o["stallCount"] = r.stall_count;
    o["questDialogs"] = std::move(dialogs);
    o["zoneMoved"] = r.zone_moved;
    o["zoneUnseen"] = r.zone_unseen;
    o["arbitratedCount"] = r.arbitrated_count;
    o["progressEvents"] = r.progress_events;
    o["progressDone"] = r.progress_done;
    o["gameEvents"] = Json(r.game_events);
    return o;
}

std::vector<CounterState> compute_objective_state(const std::vector<CounterTick>& ticks, double at,
                                                  const std::vector<TurnInCue>& cues) {
    std::vector<const CounterTick*> order;
    for (const auto& t : ticks) order.push_back(&t);
    std::ranges::stable_sort(order, [](const CounterTick* a, const CounterTick* b) { return order_key(a->t) < order_key(b->t); });
    std::vector<CounterState> states;
    std::unordered_map<std::string, std::size_t> index;
    for (const CounterTick* tick : order) {
        if (!(tick->t < at)) continue;
        CounterState fresh{tick->key, std::string(trim_unicode_white(tick->label)), tick->t, tick->cur, tick->total,
                           tick->cur >= tick->total};
        auto it = index.find(tick->key);
        if (it == index.end()) {
            index.emplace(tick->key, states.size());
            states.push_back(std::move(fresh));
        } else if (states[it->second].cur < tick->cur) {
            states[it->second] = std::move(fresh);
        }
    }
    std::vector<double> cue_times;
    for (const auto& c : cues)
        if (std::isfinite(c.t)) cue_times.push_back(c.t);
    std::ranges::stable_sort(cue_times);
    for (auto& st : states) {
        if (st.done) continue;
        const auto c = std::ranges::find_if(cue_times, [&](double x) { return st.t < x && x < at; });
        if (c == cue_times.end()) continue;
        const bool still_open = std::ranges::any_of(ticks, [&](const CounterTick& k) {
            return k.key == st.key && *c <= k.t && k.t < at && k.cur < k.total;
        });
        if (!still_open) {
            st.done = true;
            st.t = *c;
        }
    }
    std::ranges::stable_sort(states, [](const CounterState& a, const CounterState& b) { return order_key(a.t) < order_key(b.t); });
    return states;
}

std::string format_objectives_block(const std::vector<CounterState>& states) {
    if (states.empty()) return {};
    std::string out = "\n";
    out += kObjectivesHeader.get();
    for (const auto& s : states) {
        const std::string label = s.label.empty() ? "objective" : s.label;
        out += '\n';
        if (!s.done) {
            out += fmt::format("- {}: {}/{} — in progress as of {}s.", label, s.cur, s.total, plain_number(s.t));
        } else {
            // The pieces of a done line are deciphered where they are used.
            out += VK_TEXT("- ") + label + VK_TEXT(": ") + std::to_string(s.cur) + VK_TEXT("/") + std::to_string(s.total) +
                   VK_TEXT(" — done at ") + plain_number(s.t) + VK_TEXT("s.");
        }
    }
    out += '\n';
    out += kObjectivesFooter.get();
    return out;
}

std::vector<StaleClaim> find_stale_claims(const std::vector<DirSeg>& segments, const std::vector<double>& done_at,
                                          double margin) {
    std::optional<double> last;
    for (double d : done_at)
        if (std::isfinite(d) && (!last || d > *last)) last = d;
    if (!last) return {};
    const double threshold = *last + margin;
    std::vector<StaleClaim> out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const DirSeg& s = segments[i];
        if (!s.keep) continue;
        const std::string_view text = trim_unicode_white(s.narration);
        if (text.empty()) continue;
        bool claim = std::ranges::any_of(kStaleClaimView.get(), [&](std::string_view p) {
            return text.find(p) != std::string_view::npos;
        });
        if (!claim) {
            const std::string lower = unicode_lower(text);
            claim = lower.find("one more") != std::string::npos || lower.find("still need") != std::string::npos ||
                    lower.find("last one") != std::string::npos;
        }
        if (!claim || !(s.t_start > threshold)) continue;
        out.push_back({i, s.t_start, *last, first_chars(text, 40)});
    }
    return out;
}

Json write_stale_claim(const StaleClaim& c) {
    Json o = Json::object();
    o["idx"] = c.idx;
    o["t"] = number_or_null(c.t);
    o["doneAt"] = number_or_null(c.done_at);
    o["text"] = c.text;
    return o;
}

}  // namespace velkaro::director
