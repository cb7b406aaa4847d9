// The film check's rule engine: one pure function from the request, the measurements of
// the rendered file and the on-screen check's findings to the scored report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "director/film_check/film_records.h"

namespace velkaro::film_check {

// The on-screen check's findings, appended to the report unchanged.
struct OnScreenFindings {
    std::vector<FilmIssue> issues;
    std::vector<PassedEntry> passed;
};

FilmReport check_film_file(const FilmInput& input, const FilmMeasures& measures, const OnScreenFindings& on_screen);

// Number rules of the report: x to tenths and to the nearest whole number (halves away
// from zero), and the whole seconds of x for texts (negative and NaN give 0).
double tenths(double x);
double whole(double x);
std::string whole_seconds(double x);

// English when `lang`, lower-cased, begins with "en".
bool report_in_english(std::string_view lang);

}  // namespace velkaro::film_check
