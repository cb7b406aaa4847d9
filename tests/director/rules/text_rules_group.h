// A plan of narration segments for one group of the text-rules pass: the evidence, the log
// and the words of the run that the group reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/activity_span.h"
#include "director/rules/building_blocks.h"
#include "director/rules/text_rules_pass.h"
#include "util/text.h"

namespace velkaro::test {

struct TextRulesGroup {
    std::vector<director::DirSeg> segs;
    director::TextRulesEvidence ev;
    std::vector<std::string> log;
    std::string style = "game";
    std::string lang = "zh";
    std::string persona;
    std::string my_class;
    std::string game_ver;

    // The pass's run over these segments; it refers to the fields above.
    director::TextRulesRun run_record(std::optional<analysis::ActivitySpan> activity = std::nullopt) {
        return director::TextRulesRun{segs, style, lang, persona, my_class, game_ver, ev, log, std::move(activity)};
    }
};

// How often `part` stands in `text`, the places not overlapping.
inline std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// One note of a summary line: a tag of `tag` bytes, the first characters of `narration`,
// a text of `text` bytes, then, when `detail` is given, the detail and a closer of `closer`
// bytes.
struct NoteShape {
    std::string narration;
    std::size_t tag = 3, text = 12;
    std::optional<std::string> detail;
    std::size_t closer = 1;
    std::size_t preview = 16;  // characters of the narration the note quotes
};

// Whether `line` is a rule's summary of one change: a lead-in of `lead` bytes, the count 1, a
// count text of `count_text` bytes, then the note (nothing when `note` is absent and
// `count_only`; anything when it is absent otherwise).
inline ::testing::AssertionResult summary_has_shape(const std::string& line, std::size_t lead, std::size_t count_text,
                                                   const std::optional<NoteShape>& note, bool count_only = false) {
    if (line.size() < lead + 1 + count_text || line.compare(lead, 1, "1") != 0 ||
        (lead > 0 && line[lead - 1] >= '0' && line[lead - 1] <= '9'))
        return ::testing::AssertionFailure() << "no count 1 after " << lead << " bytes: " << line;
    std::size_t at = lead + 1 + count_text;
    if (!note) {
        if (count_only && line.size() != at) return ::testing::AssertionFailure() << "more after the count: " << line;
        return ::testing::AssertionSuccess();
    }
    at += note->tag;
    const std::string preview = first_chars(note->narration, note->preview);
    if (line.compare(at, preview.size(), preview) != 0)
        return ::testing::AssertionFailure() << "no preview after a " << note->tag << "-byte tag: " << line;
    at += preview.size() + note->text;
    if (note->detail) {
        if (line.compare(at, note->detail->size(), *note->detail) != 0)
            return ::testing::AssertionFailure() << "no detail after a " << note->text << "-byte text: " << line;
        at += note->detail->size() + note->closer;
    }
    if (line.size() != at) return ::testing::AssertionFailure() << line.size() << " bytes, not " << at << ": " << line;
    return ::testing::AssertionSuccess();
}

}  // namespace velkaro::test
