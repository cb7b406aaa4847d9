// The window prompt's own pieces: the window block, counter progress, stock formulas and
// the ledger of earlier windows.
#include "director/prompt/window_parts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/renderers.h"
#include "director/rules/formula_phrases.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Pieces of a counter's progress line (the counters are the skill levels the game shows).
VK_PROTECTED_TEXT(kCounterSuffix, " skill");
VK_PROTECTED_TEXT(kNamelessCounter, "The skill");
VK_PROTECTED_TEXT(kProgressFirst, ": first seen ");
VK_PROTECTED_TEXT(kProgressFirstAt, " at t=");
VK_PROTECTED_TEXT(kProgressLast, "; last seen ");
VK_PROTECTED_TEXT(kProgressLastAt, " at t=");
VK_PROTECTED_TEXT(kProgressEnd, " over the whole video");
VK_PROTECTED_TEXT(kProgressNothingHere, "it does not change on screen here");

// The epic style's duties: the middle window reports the kill tally, the last pays it off,
// the first sets the ledger up.
VK_PROTECTED_TEXT(kEpicMiddleHead,
                  "This is the middle of the video: give the ledger one line of its own here, a plain running "
                  "count of the foes the player has brought down, which over the whole video comes to ");
VK_PROTECTED_TEXT(kEpicMiddleTail, " kills; say the number once, no more.");
VK_PROTECTED_TEXT(kEpicLast,
                  "This is the last stretch: close the ledger. Sum up what the journey cost and what it won in "
                  "one or two lines, name the final tally plainly, and let the very last line land on the "
                  "player's last deed in this stretch rather than on a general moral. Do not open any new "
                  "thread, and do not promise what comes after the video ends.");
VK_PROTECTED_TEXT(kEpicFirst,
                  "This is the opening stretch: open the ledger. Say in one line what the player sets out to do "
                  "and against what, as a chronicle would, and let the first deed on screen be its first "
                  "entry. Keep every number for later stretches: none of the totals is due yet.");

std::string round_seconds(double t) { return format_whole(t); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
std::size_t ascii_letters(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), is_ascii_letter));
}

std::size_t count_non_overlapping(std::string_view text, std::string_view phrase) {
    if (phrase.empty()) return 0;
    std::size_t n = 0;
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + phrase.size()))
        ++n;
    return n;
}

// The sentences of a text, each with its closing mark; the rest after the last mark too.
std::vector<std::string_view> split_sentences(std::string_view text) {
    static constexpr std::string_view kMarks[] = {".", "!", "?", "\u3002", "\uFF01", "\uFF1F"};
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        for (std::string_view m : kMarks)
            if (text.substr(i).starts_with(m)) len = m.size();
        if (len) {
            out.push_back(text.substr(start, i + len - start));
            i += len;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

struct NameList {
    std::vector<std::string> names;
    void add(std::string name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
};

// Runs of spaces, apostrophes, ASCII letters and digits with at least 4 letters.
void add_latin_runs(std::string_view text, NameList& out) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool keeps = i < text.size() && (text[i] == ' ' || text[i] == '\'' || is_ascii_letter(text[i]) ||
                                               is_ascii_digit(text[i]));
        if (keeps) continue;
        const std::string_view piece = trim_unicode_white(text.substr(start, i - start));
        if (ascii_letters(piece) >= 4) out.add(std::string(piece));
        start = i + 1;
    }
}

// For a language written in words: runs of capitalised words joined by single spaces; a
// single capitalised word that opens a sentence is an ordinary word.
void add_capitalised_runs(std::string_view text, NameList& out) {
    const auto is_word_char = [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '\''; };
    std::vector<std::string_view> run;
    bool run_opens_sentence = false;
    bool sentence_start = true;
    const auto flush = [&] {
        if (!run.empty() && !(run.size() == 1 && run_opens_sentence)) {
            std::string name;
            for (std::size_t i = 0; i < run.size(); ++i) name += (i ? " " : "") + std::string(run[i]);
            if (ascii_letters(name) >= 4) out.add(std::move(name));
        }
        run.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_word_char(text[i])) {
            // Anything but one space between two capitalised words ends the run.
            const bool single_space = text[i] == ' ' && i + 1 < text.size() && is_word_char(text[i + 1]);
            if (!single_space) flush();
            if (text[i] == '.' || text[i] == '!' || text[i] == '?') sentence_start = true;
            for (std::string_view m : {"\u3002", "\uFF01", "\uFF1F"})
                if (text.substr(i).starts_with(m)) sentence_start = true;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_word_char(text[j])) ++j;
        const std::string_view word = text.substr(i, j - i);
        if (word[0] >= 'A' && word[0] <= 'Z') {
            if (run.empty()) run_opens_sentence = sentence_start;
            run.push_back(word);
        } else {
            flush();
        }
        sentence_start = false;
        i = j;
    }
    flush();
}

// The text between the first opening and the first closing bracket, 2 to 20 characters.
void add_first_quote(std::string_view text, std::string_view open, std::string_view close, NameList& out) {
    const std::size_t a = text.find(open);
    const std::size_t b = text.find(close);
    if (a == std::string_view::npos || b == std::string_view::npos || a >= b) return;
    const std::string_view inside = trim_unicode_white(text.substr(a + open.size(), b - a - open.size()));
    const std::size_t n = char_count(inside);
    if (n >= 2 && n <= 20) out.add(std::string(inside));
}

// "given·rest" of every clause with a middle dot: given 1 to 6 characters, rest the first 5
// characters after the dot.
void add_middle_dot_names(std::string_view text, NameList& out) {
    static constexpr std::string_view kCuts[] = {"\uFF0C", ",", "\u3002", ".", "\uFF1B", ";", "\uFF1A", ":", "\uFF01",
                                                 "!",      "\uFF1F", "?", "\uFF08", "\uFF09", "(", ")", " "};
    constexpr std::string_view kDot = "\u00B7";
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size();) {
        std::size_t len = 0;
        if (i < text.size())
            for (std::string_view c : kCuts)
                if (text.substr(i).starts_with(c)) len = c.size();
        if (i < text.size() && len == 0) {
            ++i;
            continue;
        }
        const std::string_view clause = text.substr(start, i - start);
        if (const std::size_t dot = clause.find(kDot); dot != std::string_view::npos) {
            const std::string_view given = trim_unicode_white(clause.substr(0, dot));
            const std::string rest = first_chars(clause.substr(dot + kDot.size()), 5);
            const std::size_t g = char_count(given);
            if (g >= 1 && g <= 6 && !rest.empty()) out.add(std::string(given) + std::string(kDot) + rest);
        }
        if (i >= text.size()) break;
        i += len;
        start = i;
    }
}

}  // namespace

Result<std::string> build_window_block(const Json& pack, double w0, double w1, std::int64_t seg_min,
                                       std::int64_t seg_max, std::uint64_t k, std::uint64_t n,
                                       std::string_view prev_tail, std::string_view objectives) {
    auto text = fill_prompt_template(pack, "windowOverride",
                                     {{"w0", format_tenths(w0)},
                                      {"w1", format_tenths(w1)},
                                      {"segMin", std::to_string(seg_min)},
                                      {"segMax", std::to_string(seg_max)}});
    if (!text) return text;
    if (k != 0) {
        auto cont = fill_prompt_template(pack, "windowContinue", {{"prevTail", std::string(prev_tail)}});
        if (!cont) return cont;
        *text += *cont;
    }
    *text += objectives;
    *text += "\n";
    auto tail = fill_prompt_template(pack, k + 1 < n ? "windowNotLast" : "windowLast", {});
    if (!tail) return tail;
    return *text + *tail;
}

std::string build_progress_line(const SceneCaptureGroup& group, double w0, double w1) {
    const auto& [first_value, first_t] = group.samples.front();
    const auto& [last_value, last_t] = group.samples.back();
    const auto milestones = counter_milestones(group.samples);
    std::string label = group.name.empty() ? std::string(kNamelessCounter.get())
                                           : group.name + std::string(kCounterSuffix.get());
    std::string passed;
    for (std::size_t i = 0; i < milestones.size(); ++i)
        passed += (i ? ", " : "; passed ") + std::to_string(milestones[i].first) + " at t=" +
                  round_seconds(milestones[i].second);
    std::string main = label + std::string(kProgressFirst.get()) + std::to_string(first_value) +
                       std::string(kProgressFirstAt.get()) + round_seconds(first_t) + passed +
                       std::string(kProgressLast.get()) + std::to_string(last_value) +
                       std::string(kProgressLastAt.get()) + round_seconds(last_t) + std::string(kProgressEnd.get());
    const auto inside = [&](double t) { return w0 <= t && t < w1; };
    std::vector<std::string> items;
    if (inside(first_t)) items.push_back("first seen " + std::to_string(first_value) + " at t=" + round_seconds(first_t));
    for (const auto& [m, t] : milestones)
        if (inside(t)) items.push_back("passed " + std::to_string(m) + " at t=" + round_seconds(t));
    if (inside(last_t) && std::abs(last_t - first_t) > 0.01)
        items.push_back("last seen " + std::to_string(last_value) + " at t=" + round_seconds(last_t));
    std::string here;
    for (std::size_t i = 0; i < items.size(); ++i) here += (i ? "; " : "") + items[i];
    if (items.empty()) here = kProgressNothingHere.get();
    return main + ". IN THIS STRETCH: " + here;
}

std::vector<std::string> collect_progress_lines(const std::vector<SceneCaptureGroup>& groups, double w0, double w1) {
    std::vector<std::string> out;
    for (const auto& g : groups)
        if (!g.samples.empty()) out.push_back(build_progress_line(g, w0, w1));
    return out;
}

std::vector<std::string> progress_lines_of_scenes(const Json& scenes, double w0, double w1) {
    if (!scenes.is_array()) return {};
    return collect_progress_lines(extract_scene_captures(scenes), w0, w1);
}

std::vector<UsedFormula> count_used_formulas(const std::vector<std::string>& narrations) {
    std::vector<UsedFormula> out;
    for (const auto list : {formula_phrases_a(), formula_phrases_b()})
        for (std::string_view phrase : list) {
            std::uint64_t n = 0;
            for (const auto& text : narrations) n += count_non_overlapping(text, phrase);
            if (n > 0) out.push_back({phrase, n});
        }
    return out;
}

std::string render_used_formulas(const std::vector<UsedFormula>& used) {
    std::string out;
    for (std::size_t i = 0; i < used.size(); ++i)
        out += (i ? " " : "") + ("\u300C" + std::string(used[i].phrase) + "\u300D\u00D7" + std::to_string(used[i].count));
    return out;
}

std::string strip_formula_sentences(std::string_view narration) {
    const auto list_b = formula_phrases_b();
    std::string kept;
    for (std::string_view s : split_sentences(narration))
        if (std::none_of(list_b.begin(), list_b.end(),
                         [&](std::string_view p) { return s.find(p) != std::string_view::npos; }))
            kept += s;
    return std::string(trim_unicode_white(kept));
}

std::string render_said_lines(const std::vector<std::string>& narrations) {
    std::vector<std::string> lines;
    for (const auto& n : narrations)
        if (std::string said = strip_formula_sentences(n); !said.empty()) lines.push_back("- " + said);
    return join_lines(lines);
}

std::vector<std::string> collect_names_in_use(const std::vector<std::string>& narrations, bool word_language) {
    NameList names;
    for (const auto& text : narrations) {
        if (word_language) add_capitalised_runs(text, names);
        else add_latin_runs(text, names);
        add_first_quote(text, "\u300C", "\u300D", names);
        add_first_quote(text, "\u300E", "\u300F", names);
        add_middle_dot_names(text, names);
    }
    if (names.names.size() > 40) names.names.resize(40);
    return names.names;
}

std::int64_t compute_need_spoken(std::string_view style, std::int64_t seg_min) {
    const double ratio = style == "game_teach" ? 0.6 : 0.85;
    return std::min<std::int64_t>(saturating_int(std::ceil(static_cast<double>(seg_min) * ratio)), 27);
}

std::string pick_count_text(const ActivityCounts& counts, std::string_view name) {
    for (const auto& [key, text] : counts.values)
        if (key == name) return text;
    return {};
}

std::string epic_ledger_text(std::uint64_t k, std::uint64_t n, std::string_view kills) {
    if (n >= 2 && k == n / 2)
        return std::string(kEpicMiddleHead.get()) + std::string(kills) + std::string(kEpicMiddleTail.get());
    if (k + 1 == n) return std::string(kEpicLast.get());
    if (k != 0) return "no ledger number due here";
    return std::string(kEpicFirst.get());
}

}  // namespace velkaro::director
