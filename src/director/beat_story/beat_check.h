// Judging one beat script: its lines placed, checked, the title tested, a critic's review
// folded in, and every issue weighed into two scores.
#pragma once

#include <vector>

#include "director/beat_story/records.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The argument of the beat-check command (unwrapped here). The reply object: "title",
// "intent", "lines", "placed", "score", "programScore", "facts", "styles", "invented",
// "coverage", "critic", "criticFailed", "issues". Fails only on a sheet that does not
// read ("sheet: ...") or when no script lines can be found.
Result<Json> run_beat_check(const Json& argument);

// fact 3, invented 2, coverage the stretch's shortfall (at least 1), anything else 1.
double score_beat_issues(const std::vector<Issue>& issues, const Sheet& sheet, const std::vector<PlacedLine>& placed);

// The fact issue of a title that names a duration `out_dur` seconds cannot back, or
// nothing; finalize clears such a title.
std::optional<Issue> title_duration_issue(std::string_view title, double out_dur);

}  // namespace velkaro::director
