// The stored texts of the flag and cast rules of the text-rules pass.
#pragma once

#include <cstddef>

namespace velkaro::director {

// Decodes every protected text and word list of the flag and cast rules and compiles
// every pattern, so that a defect shows in a test and not in a user's pass; gives how
// many cells it built.
std::size_t build_flag_and_cast_literals();

}  // namespace velkaro::director
