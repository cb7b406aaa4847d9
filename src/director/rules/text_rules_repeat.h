// Repetition checks of the text-rules pass that other rules may share.
#pragma once

#include "director/rules/building_blocks.h"

namespace velkaro::director {

// Both narrations name counted or numbered things (first capture group of the tally
// pattern) and the two lists of names, in order, differ: the lines tell different moments
// even when their words are alike.
bool capture_lists_differ(const DirSeg& a, const DirSeg& b);

}  // namespace velkaro::director
