// The film check's request (FilmInput with its timed items, Span) and its answer
// (FilmReport with FilmIssue and FilmMeasures), their JSON forms and the report's last
// step: scores, verdict, issue order and the passed lists.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::film_check {

// One timed item: a narration line, caption, card or work step. Seconds on the body's
// time line unless noted.
struct Span {
    double start = 0;
    double end = 0;
    std::string text;
    std::optional<std::string> wrapped;
    std::optional<std::string> audio;
    double inOffset = 0;
    std::optional<double> lost;
    bool showsWork = false;
    std::optional<double> srcStart;  // seconds from the start of the source recording
    std::optional<double> srcEnd;
    bool director = false;
    bool continues = false;
    // The take's loudness (LUFS) as the check measured it in the take's file; not read from
    // the request.
    std::optional<double> lufs;
    // What the line claims that nothing of the recording shows (names, numbers, dates), as
    // the check found it against the facts of the draft trace; not read from the request.
    std::vector<std::string> unsupported;
};

struct FilmInput {
    std::string outPath;
    bool mainland = false;
    std::string lang;
    std::optional<std::string> aspect;
    std::optional<double> targetSec;
    std::vector<Span> lines;
    std::vector<std::string> properTerms;
    std::vector<Span> captions;
    std::vector<Span> cards;
    std::string style;
    std::string brief;
    std::string persona;
    std::string opener;
    std::optional<std::string> telemetryPath;
    std::vector<Span> marks;
    std::optional<std::string> tracePath;
    std::optional<std::string> reviewRaw;
    std::optional<std::string> reviewNote;
    std::optional<double> duration;
    double coverSec = 0;
    std::optional<double> outroSec;
    std::string when;
    std::string narrationLang;
};

// Reads the records from their object or array form; the error is the one-line message
// of the first failure ("invalid type: null, expected f64", "missing field `start`").
Result<Span> read_span(const Json& v);
Result<FilmInput> read_film_input(const Json& v);

struct FilmIssue {
    double at = 0;
    std::optional<double> until;
    std::string kind;
    std::string category;
    std::string severity;
    std::string say;
    Json params;              // null: no "params" key
    std::optional<Json> fix;  // an object whose first key is "op"
};

using TimePair = std::pair<double, double>;

struct FilmMeasures {
    double duration = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<double> lufs;
    std::vector<TimePair> black;
    std::vector<TimePair> frozen;
    std::vector<TimePair> sharpness;  // (time, value)
};

// A check that found nothing wrong: its text and {"kind": K, "params": P}.
struct PassedEntry {
    std::string text;
    Json item;
};

struct FilmReport {
    std::string verdict;
    std::map<std::string, double> score;
    std::vector<FilmIssue> issues;
    std::vector<std::string> passed;
    std::vector<Json> passed_items;
    Json review;
    FilmMeasures measures;
};

// Whether an issue stops the export (and so makes the verdict "fix"): every high one,
// and the mid ones of the kinds a viewer cannot sit through (dead air, a cut-off or
// flat voice, a flashing caption, …).
bool is_blocking(const FilmIssue& issue);

// JSON forms; a number that is not finite is written as null anywhere in them.
Json to_json(const FilmIssue& issue);
Json to_json(const FilmMeasures& m);
Json to_json(const FilmReport& r);

// A number for a report: null when not finite.
Json json_number(double v);

// The last step of the engine: scores per category, verdict, the issues sorted by
// severity (high first) then `at` (a NaN `at` after every finite one), the passed lists.
FilmReport assemble_film_report(std::vector<FilmIssue> issues, const std::vector<PassedEntry>& passed, Json review,
                                FilmMeasures measures);

}  // namespace velkaro::film_check
