// The script-review prompt: the plan, style notes, base edits and the musing style's line
// flags.
#include "director/prompt/review_prompt.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "director/prompt/builders.h"
#include "director/prompt/frame.h"
#include "director/prompt/helpers.h"
#include "director/prompt_parts/facts.h"
#include "director/prompt_parts/opening_rules.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/shown_facts.h"
#include "director/rules/classifiers.h"
#include "director/rules/text_forms.h"
#include "kernel/command_names.h"
#include "util/log.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The plan text: before the through-line, the stance, the callback, and after it.
VK_PROTECTED_WORDS(kPlanPieces, "Through-line:  ", "\nStance:       ", "\nCallback to land at end: ", "\n\n");
VK_WORD_LIST_VIEW(kPlanView, kPlanPieces);

constexpr std::string_view kGameNote = "PLAY-BY-PLAY GAME COMMENTARY.";
VK_PROTECTED_WORDS(kStyleNotes,
                   // game_fun
                   "FUNNY GAME COMMENTARY: the jokes must come from what happens on screen, never from stock gags.",
                   // game_epic
                   "EPIC GAME NARRATION: a saga told with weight; every grand line must rest on a real event of the "
                   "recording.",
                   // game_teach
                   "GAME TEACHING: each line explains what the player does and why it works.",
                   // game_musing
                   "MUSING OVER PLAY: a calm inner voice while the player goes about the game; no goals, no lectures, no "
                   "play-by-play.",
                   // any other style
                   "SCREEN RECORDING NARRATION.");
VK_WORD_LIST_VIEW(kStyleNoteView, kStyleNotes);

// Words of a put-on persona: flagged when the persona itself does not use them.
VK_PROTECTED_WORDS(kPersonaWords, "老子", "本大爷", "兄弟们", "家人们", "宝子们", "铁子们", "老铁", "在下", "咱家",
                   "本宝宝", "朕", "洒家", "哥们儿", "姐妹们", "各位看官");
VK_WORD_LIST_VIEW(kPersonaWordView, kPersonaWords);
// Stock phrases of essay writing.
VK_PROTECTED_WORDS(kStockWords, "总而言之", "综上所述", "不得不说", "值得一提的是", "众所周知", "由此可见");
VK_WORD_LIST_VIEW(kStockWordView, kStockWords);
// A line that turns to the viewer.
VK_PROTECTED_PATTERN(kViewerPattern, R"((各位|大家|观众朋友们?|你们|家人们)\s*(好|看|猜|觉得|注意|记住|想想))");
// A line that states a truth about life in general.
VK_PROTECTED_PATTERN(kTruthPattern,
                     R"((人生|生活|世界|人这一辈子|这就是|原来|其实|说到底|归根结底).{0,12}(就是|总是|往往|从来|都是|总会|不过是|才是)|)"
                     R"(^(每个人|所有人|人总是|谁都|我们总是|人啊))");

// Flag pieces: the line number's lead and, per rule, what follows it.
VK_PROTECTED_WORDS(kFlagPieces, "#", " GOAL TALK (a musing has no goal): ", " PERSONA WORD 「", "」 the persona never uses: ",
                   " WORK MENTION #", " (one mention is enough): ", " STOCK PHRASE 「", "」: ", " TALKS TO THE VIEWER: ");
VK_WORD_LIST_VIEW(kFlagView, kFlagPieces);
// The flags value: head and close of the other flags, head, middle and close of the general truths.
VK_PROTECTED_WORDS(kFlagBlocks,
                   "\nLINES THE CHECKER FLAGGED. Each breaks a rule of the musing voice: rewrite or drop every one of "
                   "them (keep its time, keep its facts, keep the persona's own words), and count these rewrites "
                   "inside the edit budget given below.\n",
                   "\n",
                   "\nGENERAL TRUTHS: lines that turn a moment into a life lesson (",
                   " of them). A musing stays with what this player does and sees; too many of these make it sound "
                   "like a sermon. Keep at most two, the ones the film leans on, and rewrite the others into something "
                   "seen or done in the recording:\n",
                   "\n");
VK_WORD_LIST_VIEW(kFlagBlockView, kFlagBlocks);
// The moving-tail note: around the ride's start, the lines beyond three, and the lines.
VK_PROTECTED_WORDS(kTailPieces, "\nTHE CLOSING RIDE from ", "s on: the film ends on the move. Cut at least ",
                   " of the lines below (keep three at most, quiet ones) so the ending breathes:\n", "\n");
VK_WORD_LIST_VIEW(kTailView, kTailPieces);
VK_PROTECTED_TEXT(kFlagsLogLead, "[AI-Director] review flags");
// Names and numbers of the lines that nothing of the recording holds.
VK_PROTECTED_WORDS(kUnbackedPieces,
                   "\nNAMES AND NUMBERS NOTHING IN THE RECORDING SHOWS: no screen text, typing, click or speech of the "
                   "recording holds them, so the writer made them up. Drop each one or rewrite the line with what the "
                   "recording shows, and count these rewrites inside the edit budget given below.\n",
                   " NOT IN THE RECORDING 「", "」: ", "\n");
VK_WORD_LIST_VIEW(kUnbackedView, kUnbackedPieces);

constexpr std::string_view kNoneText = "(none)";

bool has_spoken_text(const DirSeg& s) { return s.keep && !trim_unicode_white(s.narration).empty(); }

std::string chosen_member(const Json& chosen, const std::string& key) {
    if (!chosen.is_object()) return {};
    const auto it = chosen.find(key);
    return it != chosen.end() && it->is_string() ? first_chars(it->get_ref<const std::string&>(), 200) : std::string();
}

// The first word of the list found in `text`, or empty.
std::string_view first_listed(std::span<const std::string_view> words, std::string_view text) {
    for (std::string_view w : words)
        if (!w.empty() && text.find(w) != std::string_view::npos) return w;
    return {};
}

}  // namespace

std::string review_plan_text(std::string_view plan) {
    const auto parsed = parse_json_value(plan);
    if (!parsed || !parsed->is_object()) return std::string(kNoneText);
    const auto chosen = parsed->find("chosen");
    if (chosen == parsed->end()) return std::string(kNoneText);
    const auto p = kPlanView.get();
    std::string text = std::string(p[0]) + chosen_member(*chosen, std::string(story_plan_headline_key())) + std::string(p[1]) +
                       chosen_member(*chosen, "stance") + std::string(p[2]) + chosen_member(*chosen, "callback") +
                       std::string(p[3]);
    return text.size() > 30 ? text : std::string(kNoneText);
}

std::string_view review_style_note(std::string_view style) {
    const auto notes = kStyleNoteView.get();
    if (style == "game") return kGameNote;
    if (style == "game_fun") return notes[0];
    if (style == "game_epic") return notes[1];
    if (style == "game_teach") return notes[2];
    if (style == "game_musing") return notes[3];
    return notes[4];
}

std::int64_t review_base_edits(std::size_t spoken_lines) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(spoken_lines / 8), 3, 12);
}

std::vector<std::string> collect_review_flags(const std::vector<DirSeg>& segs, std::string_view persona) {
    const auto p = kFlagView.get();
    std::vector<std::string> flags;
    std::uint64_t work_mentions = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (!has_spoken_text(segs[i])) continue;
        const std::string_view t = trim_unicode_white(segs[i].narration);
        if (mentions_goal_phrase(t)) {
            flags.push_back(fmt::format("{}{}{}{}", p[0], i, p[1], t));
            continue;
        }
        bool flagged = false;
        for (std::string_view w : kPersonaWordView.get()) {
            if (w.empty() || t.find(w) == std::string_view::npos || persona.find(w) != std::string_view::npos) continue;
            flags.push_back(fmt::format("{}{}{}{}{}{}", p[0], i, p[2], w, p[3], t));
            flagged = true;
            break;
        }
        if (flagged) continue;
        if (mentions_work_topic(t) && ++work_mentions >= 2) {
            flags.push_back(fmt::format("{}{}{}{}{}{}", p[0], i, p[4], work_mentions, p[5], t));
            continue;
        }
        if (const std::string_view w = first_listed(kStockWordView.get(), t); !w.empty()) {
            flags.push_back(fmt::format("{}{}{}{}{}{}", p[0], i, p[6], w, p[7], t));
            continue;
        }
        if (kViewerPattern.get().is_match(t)) {
            flags.push_back(fmt::format("{}{}{}{}", p[0], i, p[8], t));
            continue;
        }
        if (kTruthPattern.get().is_match(t)) flags.push_back(fmt::format("#{} GENERAL TRUTH: {}", i, t));
    }
    return flags;
}

std::vector<std::string> collect_unbacked_claims(const std::vector<DirSeg>& segs, const Json& projected, std::string_view brief) {
    const std::string_view extra[] = {brief};
    const ShownFacts facts = read_shown_facts(projected, extra);
    const auto p = kUnbackedView.get();
    std::vector<std::string> flags;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (!has_spoken_text(segs[i])) continue;
        const std::string_view t = trim_unicode_white(segs[i].narration);
        if (const auto missing = unsupported_claims(t, facts); !missing.empty())
            flags.push_back(fmt::format("#{}{}{}{}{}", i, p[1], fmt::join(missing, "」「"), p[2], t));
    }
    return flags;
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_general_truths(const std::vector<std::string>& flags) {
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    for (const auto& f : flags) (f.find(" GENERAL TRUTH") != std::string::npos ? out.first : out.second).push_back(f);
    return out;
}

ReviewFlags build_review_flags(const ReviewReq& req, std::int64_t base_edits) {
    ReviewFlags out{{}, base_edits};
    // In every style: a name or a number the recording never shows is made up.
    if (const auto unbacked = collect_unbacked_claims(req.segments, req.projected); !unbacked.empty()) {
        const auto p = kUnbackedView.get();
        out.text += std::string(p[0]) + join_lines(unbacked) + std::string(p[3]);
        out.max_edits = std::min<std::int64_t>(out.max_edits + static_cast<std::int64_t>(unbacked.size()), 18);
    }
    if (req.style != "game_musing") return out;
    const auto flags = collect_review_flags(req.segments, req.persona);
    if (!flags.empty()) {
        auto log = log_for("director_prompt");
        if (log->should_log(spdlog::level::info))
            log->info("{} {}: {}", kFlagsLogLead.get(), flags.size(), fmt::join(flags, " | "));
    }
    const auto [truths, others] = split_general_truths(flags);
    const auto b = kFlagBlockView.get();
    if (!others.empty()) out.text += std::string(b[0]) + join_lines(others) + std::string(b[1]);
    if (truths.size() > 2) {
        out.text += std::string(b[2]) + std::to_string(truths.size()) + std::string(b[3]) + join_lines(truths) +
                    std::string(b[4]);
        out.max_edits = std::min<std::int64_t>(out.max_edits + static_cast<std::int64_t>(truths.size()) - 2, 18);
    }
    // The last moving stretch that starts late and runs to (nearly) the end.
    std::optional<std::pair<double, double>> tail;
    for (const auto& [s, e] : moving_ranges(req.projected))
        if (e >= req.out_dur - 30 && s >= 0.6 * req.out_dur) tail = std::pair{s, e};
    if (tail) {
        const auto lines = collect_script_lines_from(req.segments, tail->first);
        if (lines.size() > 4) {
            const auto p = kTailView.get();
            out.text += fmt::format("{}{}{}{}{}{}{}", p[0], format_whole(tail->first), p[1], lines.size() - 3, p[2],
                                    join_lines(lines), p[3]);
            out.max_edits = std::min<std::int64_t>(out.max_edits + static_cast<std::int64_t>(lines.size()) - 3, 20);
        }
    }
    return out;
}

Result<std::string> build_review_prompt(const Json& pack, const ReviewReq& req) {
    const auto script = collect_script_lines(req.segments);
    const ReviewFlags flags = build_review_flags(req, review_base_edits(script.size()));
    const std::string persona =
        trim_unicode_white(req.persona).empty() ? std::string(kNoneText) : first_chars(req.persona, 1500);
    return fill_prompt_template(pack, "scriptReview",
                                {{"outDur", format_tenths(req.out_dur)},
                                 {"styleNote", std::string(review_style_note(req.style))},
                                 {"plan", review_plan_text(req.plan)},
                                 {"persona", persona},
                                 {"facts", build_facts_block(req.projected, req.style)},
                                 {"flags", flags.text},
                                 {"script", join_lines(script)},
                                 {"maxEdits", std::to_string(flags.max_edits)},
                                 {"langName", std::string(lookup_narration_language(req.lang).name)}});
}

Result<Json> director_claim_check(const Json& payload, const Json&) {
    if (!payload.is_object()) return fail("{}: the payload must be an object", cmd::director_claim_check);
    const auto lines = payload.find("lines");
    if (lines == payload.end() || !lines->is_array()) return fail("{}: \"lines\" must be a list of texts", cmd::director_claim_check);
    const auto projected = payload.find("projected");
    const auto brief = payload.find("brief");
    const std::string_view extra[] = {brief != payload.end() && brief->is_string() ? std::string_view(brief->get_ref<const std::string&>())
                                                                                    : std::string_view()};
    const ShownFacts facts = read_shown_facts(projected != payload.end() ? *projected : Json::object(), extra);
    Json out = Json::array();
    for (const auto& l : *lines) out.push_back(l.is_string() ? Json(unsupported_claims(l.get_ref<const std::string&>(), facts)) : Json::array());
    return out;
}

Result<Json> director_review_prompt(const Json& payload, const Json& pack) {
    return run_frame(cmd::director_review_prompt, payload, &read_review_req, [&](ReviewReq req) {
        req.projected = add_moving_events(req.projected, req.style);
        return as_json(build_review_prompt(pack, req));
    });
}

}  // namespace velkaro::director
