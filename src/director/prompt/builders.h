// The builders of the director's prompt commands: each turns one request record and the
// prompt pack into the text the command replies with, or the template error.
#pragma once

#include <string>
#include <string_view>

#include "director/prompt/requests.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/story_plan_block.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// "retrySuffix" with the request's counts in decimal and the window bounds to one decimal.
Result<std::string> build_retry_suffix(const Json& pack, const RetryReq& req);
// "personaFromReference" with the transcript cut to 7000 characters, the language code as
// given and the Traditional-script note when asked for.
Result<std::string> build_persona_ref_prompt(const Json& pack, const PersonaRefReq& req);
// "lessonEdit" with the film length, the language's name, the plan's through-line (or
// "(none)") and the script lines.
Result<std::string> build_lesson_prompt(const Json& pack, const LessonReq& req);

// "musingOpenerPrompt" with the timeline's key game events as compact JSON (battleground-only
// lines dropped outside a battleground), the video's length to one decimal, the language's
// name, persona and brief (first 800 characters each, "(none)" when blank) and one "- "
// line per opener to avoid ("(none)" without any).
Result<std::string> build_opener_prompt(const Json& pack, const OpenerReq& req);

// The player's own casts of a request, else those among the timeline's game events.
std::vector<std::pair<double, std::string>> own_casts_or_timeline(const std::vector<OwnCast>& own_casts,
                                                                  const Json& projected);
// The moving ranges of the timeline.
TimeRanges moving_ranges(const Json& projected);

// The rewrite of a film's last line so that it calls back to the hook line, as the
// "endingCallback" reply: {"need": false}, or {"need": true, "lastIdx", "anchors",
// "prompt", "last"} when the hook's phrases that the review notes share are missing from
// the ending. `lang` is the raw code (any "zh…" code gets the everyday-life note).
Result<Json> build_ending_callback(const Json& pack, const std::vector<DirSeg>& segs,
                                   const std::vector<std::string>& notes, std::string_view lang, double cps);
// The review's verdict for the ending prompt: the last note less its leading verdict
// prefixes and colons (ASCII or full-width), its first 400 characters; empty without notes.
std::string ending_verdict(const std::vector<std::string>& notes);

// For style "game_musing" the state lines of [t0, t1]; the empty text for any other style.
Result<std::string> build_state_note(const Json& pack, const StateNoteReq& req);

}  // namespace velkaro::director
