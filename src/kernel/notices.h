// Notices for the person that no page asked for: settings that had to be reset at start,
// a recording that runs without crash protection. Each is shown once, in the home
// window: it takes what is waiting when it opens and again when told that more came.
#pragma once

#include <functional>

#include "util/json.h"

namespace velkaro::app {

// Adds a notice (an object with a "kind" and what the page needs to word it) and tells
// the home window with "notices-changed".
void post_notice(Json notice);

// The notices waiting, oldest first; they are not handed out again. The handler set
// below hears each batch handed out (not an empty one), after the hand-out.
Json take_notices();

// Who is told which notices the home window took (a feature that keeps some of them
// until they are seen); the program installs it at start.
void set_notices_taken_handler(std::function<void(const Json& taken)> handler);

// `take_notices` as the command of that name.
void register_notice_commands();

}  // namespace velkaro::app
