// Notices for the person that no page asked for: settings that had to be reset at start,
// a recording that runs without crash protection. Each is shown once, in the home
// window: it takes what is waiting when it opens and again when told that more came.
#pragma once

#include "util/json.h"

namespace velkaro::app {

// Adds a notice (an object with a "kind" and what the page needs to word it) and tells
// the home window with "notices-changed".
void post_notice(Json notice);

// The notices waiting, oldest first; they are not handed out again.
Json take_notices();

// `take_notices` as the command of that name.
void register_notice_commands();

}  // namespace velkaro::app
