// A film's line or caption from its times and text, for the film check tests.
#pragma once

#include <string>

#include "director/film_check/film_records.h"

namespace velkaro::film_check {

// The span from `start` to `end` s that says or shows `text`.
inline Span timed_span(double start, double end, std::string text = {}) {
    Span s;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    return s;
}

}  // namespace velkaro::film_check
