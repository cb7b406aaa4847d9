// The director's post-processing pass: the last correction of a narration plan against
// the game evidence, with a change log of what it did.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/filters.h"
#include "director/rules/requests.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// A fill point: the position of an inserted empty segment and the quest-dialogue time it serves.
using Fill = FillPoint;

// The reply of the pass.
struct TextRulesResult {
    std::vector<DirSeg> segments;
    std::vector<Fill> fills;
    std::vector<double> unsplittable;
    std::vector<std::string> log;
    std::string title;
};

// The state every stage reads and edits; lives for one pass.
struct PassState {
    PostprocessReq req;             // read-only for the stages, apart from the moved-out segments
    std::vector<DirSeg> segs;       // the working segments
    std::vector<std::string> log;   // the change log
    std::vector<Fill> fills;
    std::vector<double> unsplittable;
    std::string title;
    std::vector<HeldSegment> held;
};

// Runs the stages in order over the request. A protected text that fails to decode
// throws InternalStop (the command turns it into its error reply).
TextRulesResult run_postprocess(PostprocessReq req);

// The last stage: puts the held segments back by time, splits the segments after
// quest dialogues that no narration covers, and hands the pass state over as the reply.
TextRulesResult put_back_and_split_holes(PassState& st);

// {"segments", "fills", "unsplittable", "log", "title"}; non-finite numbers as null.
Json write_text_rules_result(const TextRulesResult& r);

// The command's work on its "payload" value: the reply, or
// "director_postprocess: bad payload: {}" / the stop message as the error.
Result<Json> director_postprocess(const Json& payload);

}  // namespace velkaro::director
