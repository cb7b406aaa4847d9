// The story-plan block of the writing prompts: headline, stance, turns, chapter, running
// gag and riff lines.
#include "director/prompt_parts/story_plan_block.h"

#include <cmath>

#include <fmt/format.h>

#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/renderers.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kHeadlineKey, "throughline");
VK_PROTECTED_TEXT(kLifePart, " — in life: ");
// Plan piece.
VK_PROTECTED_TEXT(kPlanHeadline, "THROUGHLINE: ");
VK_PROTECTED_TEXT(kPlanStance, "\nSTANCE: ");
VK_PROTECTED_TEXT(kPlanMetaphor, "\nMETAPHOR: ");
VK_PROTECTED_TEXT(kPlanTurns, "\nTURNS:\n");
VK_PROTECTED_TEXT(kPlanCallback, "\nCALLBACK (the ending returns to it): ");
// Chapter line of the whole-film list.
VK_PROTECTED_TEXT(kChapterAt, "- [");
VK_PROTECTED_TEXT(kChapterDash, "s–");
VK_PROTECTED_TEXT(kChapterTitle, "s] 「");
VK_PROTECTED_TEXT(kChapterQuestion, "」 — the question it raises: ");
VK_PROTECTED_TEXT(kChapterEnds, " — it ends with: ");
// Chapter piece of a window.
VK_PROTECTED_TEXT(kWinChapter, "THIS STRETCH IS IN CHAPTER ");
VK_PROTECTED_TEXT(kWinOf, " of ");
VK_PROTECTED_TEXT(kWinTitle, ": 「");
VK_PROTECTED_TEXT(kWinFrom, "」 (");
VK_PROTECTED_TEXT(kWinTo, "s–");
VK_PROTECTED_TEXT(kWinQuestion, "s)\nIts question: ");
VK_PROTECTED_TEXT(kWinEnds, "\nIt ends with: ");
VK_PROTECTED_TEXT(kWinSep, "\n");
VK_PROTECTED_TEXT(kPrevTitle, "Before it came 「");
VK_PROTECTED_TEXT(kPrevEnds, "」, which ended with: ");
VK_PROTECTED_TEXT(kOpeningChapter, "This is the opening chapter: set up the question, answer nothing yet.");
VK_PROTECTED_TEXT(kNextTitle, "Next comes 「");
VK_PROTECTED_TEXT(kNextGoes, "」; lean towards it: ");
VK_PROTECTED_TEXT(kLastHead, "This is the last chapter; the film ends heading for: ");
VK_PROTECTED_TEXT(kLastTail, " (not a task already done).");
VK_PROTECTED_TEXT(kLastClose, "This is the last chapter; the film ends on what it has done, with no new goal the recording does not show.");
// Running gags.
VK_PROTECTED_TEXT(kGagHead, "- Gag on 「");
VK_PROTECTED_TEXT(kGagPosition, "」; this stretch is ");
VK_PROTECTED_TEXT(kGagTail, " in the story — plant it early, vary it in the middle, pay it off late:\n");
// Position sentences.
VK_PROTECTED_TEXT(kPosWhole, "This prompt covers the whole film: open, build and land the story in one go.");
VK_PROTECTED_TEXT(kPosFirst, "This is the first stretch of the film: open the story, do not close it.");
VK_PROTECTED_TEXT(kPosLast, "This is the last stretch of the film: land the story and the callback.");
VK_PROTECTED_TEXT(kPosMiddle, "This is a middle stretch of the film: carry the story on, neither open nor close it.");
// Audience line.
VK_PROTECTED_TEXT(kAudienceHead, "\nWHO WILL FEEL THIS: ");
VK_PROTECTED_TEXT(kAudienceTail, "\n");
// Riffs.
VK_PROTECTED_TEXT(kNoRiffHere, "(no riff is planned for this stretch)");
VK_PROTECTED_TEXT(kNoRiffBefore, "(no riff was said before this stretch)");

std::string time_or_unknown(const Json& obj) {
    if (obj.is_object())
        if (const auto it = obj.find("t"); it != obj.end() && it->is_number()) return format_tenths(it->get<double>());
    return "?";
}

double number_or_nan(const Json& obj, const char* key) {
    if (!obj.is_object()) return std::nan("");
    const auto it = obj.find(key);
    return it != obj.end() && it->is_number() ? it->get<double>() : std::nan("");
}

std::string text_of(const Json& obj, const char* key) { return std::string(json_text(obj, key)); }

}  // namespace

std::string_view story_plan_headline_key() { return kHeadlineKey.get(); }

std::string render_turn_line(const Json& turn) {
    const std::string life = text_of(turn, "life");
    return fmt::format("@{}s [{}] {}{}", time_or_unknown(turn), json_text(turn, "effect"), json_text(turn, "what"),
                       life.empty() ? std::string() : std::string(kLifePart.get()) + life);
}

std::string render_resonance_moment(const Json& moment) {
    return fmt::format("@{}s {}", time_or_unknown(moment), json_text(moment, "why"));
}

std::string render_chapter_line(const StoryChapter& c) {
    return std::string(kChapterAt.get()) + format_tenths(c.t0) + std::string(kChapterDash.get()) + format_tenths(c.t1) +
           std::string(kChapterTitle.get()) + c.title + std::string(kChapterQuestion.get()) + c.question +
           std::string(kChapterEnds.get()) + c.ends_with;
}

std::string render_running_gag(const Json& gag, std::string_view position) {
    std::string beats;
    if (gag.is_object())
        if (const auto it = gag.find("beats"); it != gag.end() && it->is_array())
            for (const auto& b : *it) {
                if (!beats.empty()) beats += '\n';
                beats += fmt::format("    [{}] {}", json_text(b, "stage"), json_text(b, "line"));
            }
    return std::string(kGagHead.get()) + text_of(gag, "anchor") + std::string(kGagPosition.get()) +
           std::string(position) + std::string(kGagTail.get()) + beats;
}

std::string format_riff_line(const Json& riff) {
    return fmt::format("- @{}–{}s — springboard 「{}」: {} — path: {} → hands back to: {}",
                       format_tenths(number_or_nan(riff, "t0")), format_tenths(number_or_nan(riff, "t1")),
                       json_text(riff, "springboard"), json_text(riff, "thought"), json_text(riff, "path"),
                       json_text(riff, "handsBackTo"));
}

Result<std::string> build_story_plan_block(const Json& pack, std::string_view plan_text, double w0, double w1,
                                           std::uint64_t k, std::uint64_t n) {
    const std::string_view trimmed = trim_unicode_white(plan_text);
    if (trimmed.empty()) return std::string();
    Json plan = Json::object();
    if (const auto top = parse_json_value(trimmed); top && top->is_object())
        if (const auto it = top->find("chosen"); it != top->end() && it->is_object()) plan = *it;
    const std::string headline = text_of(plan, std::string(kHeadlineKey.get()).c_str());

    std::string plan_piece;
    if (!headline.empty()) {
        std::string turns;
        if (const auto it = plan.find("turns"); it != plan.end() && it->is_array())
            for (const auto& t : *it) {
                if (!turns.empty()) turns += '\n';
                turns += render_turn_line(t);
            }
        plan_piece = std::string(kPlanHeadline.get()) + headline + std::string(kPlanStance.get()) +
                     text_of(plan, "stance") + std::string(kPlanMetaphor.get()) + text_of(plan, "metaphor") +
                     std::string(kPlanTurns.get()) + turns + std::string(kPlanCallback.get()) +
                     text_of(plan, "callback");
    } else {
        plan_piece = "(raw plan)\n" + first_chars(plan_text, 1500);
    }

    const auto chapters = read_chosen_chapters(plan_text);
    const std::size_t count = chapters.size();
    std::string chapter_piece;
    std::string_view position = "first";
    if (count > 0) {
        const double m = (w0 + w1) * 0.5;
        std::size_t i = count;
        for (std::size_t j = 0; j < count; ++j)
            if (chapters[j].t0 <= m && m < chapters[j].t1) {
                i = j;
                break;
            }
        if (i == count) i = m >= chapters.back().t1 ? count - 1 : 0;
        if (n < 2 && count != 1) {
            std::string list;
            for (const auto& c : chapters) {
                if (!list.empty()) list += '\n';
                list += render_chapter_line(c);
            }
            const std::string& next = chapters.back().next_goes_to;
            // A plan that names no next goal (a tutorial done, a task finished) ends on what
            // the film did: asking for a goal the recording never shows invites one made up.
            chapter_piece =
                next.empty()
                    ? fmt::format("CHAPTERS (the whole video):\n{}\nTHE ENDING: the last lines close on what the video "
                                  "has done — no new goal that the recording does not show.",
                                  list)
                    : fmt::format("CHAPTERS (the whole video):\n{}\nTHE ENDING: the last lines state where the hero is "
                                  "heading next ({}) — not a task that was already finished.",
                                  list, next);
        } else {
            const StoryChapter& c = chapters[i];
            chapter_piece = std::string(kWinChapter.get()) + std::to_string(i + 1) + std::string(kWinOf.get()) +
                            std::to_string(count) + std::string(kWinTitle.get()) + c.title +
                            std::string(kWinFrom.get()) + format_tenths(c.t0) + std::string(kWinTo.get()) +
                            format_tenths(c.t1) + std::string(kWinQuestion.get()) + c.question +
                            std::string(kWinEnds.get()) + c.ends_with + std::string(kWinSep.get());
            if (i > 0)
                chapter_piece += std::string(kPrevTitle.get()) + chapters[i - 1].title + std::string(kPrevEnds.get()) +
                                 chapters[i - 1].ends_with;
            else
                chapter_piece += kOpeningChapter.get();
            chapter_piece += kWinSep.get();
            if (i + 1 < count)
                chapter_piece += std::string(kNextTitle.get()) + chapters[i + 1].title + std::string(kNextGoes.get()) +
                                 (c.next_goes_to.empty() ? chapters[i + 1].question : c.next_goes_to);
            else if (c.next_goes_to.empty())
                chapter_piece += kLastClose.get();
            else
                chapter_piece += std::string(kLastHead.get()) + c.next_goes_to + std::string(kLastTail.get());
        }
        position = count < 2 || i == 0 ? "first" : i + 1 == count ? "late" : "middle";
    }

    std::string gags;
    if (const auto it = plan.find("runningGags"); it != plan.end() && it->is_array())
        for (const auto& g : *it) {
            if (!gags.empty()) gags += '\n';
            gags += render_running_gag(g, position);
        }
    if (gags.empty()) gags = "(none planned)";

    std::string background;
    if (const auto it = plan.find("background"); it != plan.end() && it->is_array())
        for (const auto& b : *it)
            if (b.is_string() && !b.get_ref<const std::string&>().empty()) {
                if (!background.empty()) background += " / ";
                background += b.get_ref<const std::string&>();
            }
    if (background.empty()) background = "(none listed)";

    const std::string_view pos_text = n < 2        ? kPosWhole.get()
                                      : k == 0     ? kPosFirst.get()
                                      : k + 1 == n ? kPosLast.get()
                                                   : kPosMiddle.get();
    auto block = fill_prompt_template(pack, "storyPlanBlock",
                                      {{"plan", std::move(plan_piece)},
                                       {"chapter", std::move(chapter_piece)},
                                       {"gags", std::move(gags)},
                                       {"background", std::move(background)},
                                       {"position", std::string(pos_text)}});
    if (!block) return block;
    std::string out = std::move(*block);

    if (const auto it = plan.find("resonates"); it != plan.end() && it->is_object()) {
        const std::string who = text_of(*it, "who");
        if (!who.empty()) {
            std::string moments;
            if (const auto m = it->find("moments"); m != it->end() && m->is_array() && !m->empty()) {
                std::string joined;
                for (const auto& x : *m) {
                    if (!joined.empty()) joined += "; ";
                    joined += render_resonance_moment(x);
                }
                moments = fmt::format(" (they will nod at {})", joined);
            }
            out += std::string(kAudienceHead.get()) + who + moments + std::string(kAudienceTail.get());
        }
    }

    if (const auto it = plan.find("riffs"); it != plan.end() && it->is_array()) {
        std::vector<std::string> here;
        for (const auto& r : *it) {
            if (!r.is_object()) continue;
            const double t0 = number_or_nan(r, "t0"), t1 = number_or_nan(r, "t1");
            if (t1 > w0 && t0 < w1) here.push_back(format_riff_line(r));
        }
        const auto before = collect_said_riff_thoughts(*it, w0);
        if (!here.empty() || !before.empty()) {
            std::string here_text, before_text;
            for (const auto& h : here) here_text += (here_text.empty() ? "" : "\n") + h;
            for (const auto& b : before) before_text += (before_text.empty() ? "" : " / ") + b;
            auto riffs = fill_prompt_template(
                pack, "storyPlanRiffs",
                {{"here", here.empty() ? std::string(kNoRiffHere.get()) : here_text},
                 {"before", before.empty() ? std::string(kNoRiffBefore.get()) : before_text}});
            if (!riffs) return riffs;
            out += *riffs;
        }
    }
    return out;
}

}  // namespace velkaro::director
