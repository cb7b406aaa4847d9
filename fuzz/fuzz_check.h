// What every fuzz target uses to say that a property failed: the message, then abort
// (libFuzzer keeps the input that did it).
#pragma once

#include <cstdio>
#include <cstdlib>

namespace velkaro::fuzz {

inline void check(bool ok, const char* target, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", target, what);
        std::abort();
    }
}

}  // namespace velkaro::fuzz
