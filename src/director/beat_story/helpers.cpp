// The story beats' small routines: stretch states and lines, issue lines, visible scenes
// as JSON, character bigrams.
#include "director/beat_story/helpers.h"

#include <bit>
#include <cstdint>
#include <fmt/format.h>

#include "director/rules/text_forms.h"
#include "util/protected.h"

namespace velkaro::director {

namespace {

// Whole-row phrases of the stretch states.
VK_PROTECTED_TEXT(kAwayText, "away from the game, nothing on screen moves");
VK_PROTECTED_TEXT(kRidingText, "riding on to the next spot while the scenery drifts by");
VK_PROTECTED_TEXT(kArrivedFishingText, "reached the water and is throwing out the first cast");
VK_PROTECTED_TEXT(kStoppedFishingText, "has stopped fishing and put the rod away");

std::string whole_number(double x) { return fmt::format("{:.0f}", x); }

std::string activity_phrase(const Sheet& sheet) {
    if (!sheet.activity) return {};
    return "every " + whole_number(sheet.activity->gap_min) + "\u2013" + whole_number(sheet.activity->gap_max) + " s";
}

}  // namespace

std::string_view trim_end_marks(std::string_view text, std::span<const std::string_view> marks) {
    for (bool again = true; again;) {
        again = false;
        for (std::string_view m : marks)
            if (text.ends_with(m)) {
                text.remove_suffix(m.size());
                again = true;
                break;
            }
    }
    return text;
}

std::string describe_stretch_state(const Sheet& sheet, std::string_view state) {
    const std::string spell = sheet.activity ? sheet.activity->spell : std::string();
    if (state == "away") return std::string(kAwayText.get());
    if (state == "riding") return std::string(kRidingText.get());
    if (state == "arrived") {
        if (sheet.fishing) return std::string(kArrivedFishingText.get());
        return VK_TEXT("arrived, gets down to ") + spell + VK_TEXT(" at once");
    }
    if (state == "stopped") {
        if (sheet.fishing) return std::string(kStoppedFishingText.get());
        return VK_TEXT("has stopped doing ") + spell + VK_TEXT(", standing still");
    }
    if (state == "active") {
        if (sheet.fishing)
            return VK_TEXT("fishing: cast, watch the bobber, reel in, cast; ") + activity_phrase(sheet) +
                   VK_TEXT(", and nothing else happens between");
        return VK_TEXT("keeps on ") + spell + VK_TEXT(" over and over, ") +
               activity_phrase(sheet) + VK_TEXT(" with nothing else happening between");
    }
    return "nothing new happens";
}

std::string render_stretch_line(const Stretch& s, const Sheet& sheet) {
    std::string budget;
    if (s.lines_max == 0) budget = "0 lines (stay quiet)";
    else if (s.lines_min == s.lines_max) budget = fmt::format("{} line{}", s.lines_max, s.lines_max == 1 ? "" : "s");
    else budget = fmt::format("{}\u2013{} lines", s.lines_min, s.lines_max);
    return fmt::format("S{} [{}\u2013{}s, {} s] {} \u2014 {}", s.id, whole_number(s.t0), whole_number(s.t1),
                       whole_number(s.t1 - s.t0), describe_stretch_state(sheet, s.state), budget);
}

std::vector<std::string> render_stretch_lines(const Sheet& sheet) {
    std::vector<std::string> out;
    out.reserve(sheet.stretches.size());
    for (const Stretch& s : sheet.stretches) out.push_back(render_stretch_line(s, sheet));
    return out;
}

std::string render_issue_line(const Issue& issue) {
    std::string_view prefix;
    if (issue.kind == "coverage") prefix = "COVERAGE: ";
    else if (issue.kind == "fact") prefix = "FACT: ";
    else if (issue.msg.find("(editor)") == std::string::npos) prefix = "STYLE: ";
    if (issue.line) return fmt::format("- L{} {}{}", *issue.line, prefix, issue.msg);
    if (issue.stretch) return fmt::format("- S{} {}{}", *issue.stretch, prefix, issue.msg);
    return fmt::format("- {}{}", prefix, issue.msg);
}

std::vector<std::string> render_issue_lines(const std::vector<Issue>& issues) {
    std::vector<std::string> out;
    out.reserve(issues.size());
    for (const Issue& i : issues) out.push_back(render_issue_line(i));
    return out;
}

BigramSet collect_char_bigrams(std::u32string_view chars) {
    BigramSet set;
    for (std::size_t i = 0; i + 1 < chars.size(); ++i) set.emplace(chars[i], chars[i + 1]);
    return set;
}

BigramSet bigram_set(std::string_view text) {
    std::u32string kept;
    for (char32_t c : u32_chars(text))
        if (is_alphanumeric(c)) kept.push_back(c);
    return collect_char_bigrams(kept);
}

std::vector<const VisibleScene*> scenes_with_text_by_time(const std::vector<VisibleScene>& scenes) {
    std::vector<const VisibleScene*> refs;
    refs.reserve(scenes.size());
    for (const VisibleScene& s : scenes) refs.push_back(&s);
    std::stable_sort(refs.begin(), refs.end(), [](const VisibleScene* a, const VisibleScene* b) { return a->t < b->t; });
    std::erase_if(refs, [](const VisibleScene* s) { return !s->text; });
    return refs;
}

void sort_skill_marks(std::vector<SkillMark>& marks) {
    std::stable_sort(marks.begin(), marks.end(), [](const SkillMark& a, const SkillMark& b) { return a.second < b.second; });
    std::vector<SkillMark> kept;
    kept.reserve(marks.size());
    for (const SkillMark& m : marks)
        if (kept.empty() || kept.back().first != m.first) kept.push_back(m);
    marks = std::move(kept);
}

namespace {
// The IEEE 754 total order as a signed integer key.
std::int64_t total_order_key(double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}
}  // namespace

void sort_placed_by_start(std::vector<const PlacedLine*>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const PlacedLine* a, const PlacedLine* b) {
        return total_order_key(a->t0) < total_order_key(b->t0);
    });
}

std::vector<std::string> collect_catch_names(const Sheet& sheet) {
    std::vector<std::string> names;
    for (const TimedLabel& c : sheet.catches)
        if (char_count(c.first) >= 2) names.push_back(c.first);
    std::stable_sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void sort_critic_issues(std::vector<Issue>& issues) {
    std::stable_sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) {
        if (!a.line) return false;
        if (!b.line) return true;
        return *a.line < *b.line;
    });
}

void sort_notes_from_last_line(std::vector<std::pair<std::uint64_t, std::string>>& notes) {
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
}

}  // namespace velkaro::director
