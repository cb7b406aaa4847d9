// The film check's page commands: `film_check` (after export: the rendered file measured,
// then the engine) and `film_precheck` (before export: the voice clips and the plan).
#pragma once

#include "director/film_check/film_records.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::film_check {

// The bodies of the two commands; they fill every line's `lost` themselves.
Result<Json> run_film_check(FilmInput input);
Result<Json> run_film_precheck(FilmInput input);

// The events of an input log (both names of the recording's log are read): the array
// itself or the "events" array of an object; nothing for any other file or shape.
std::vector<Json> read_input_log_events(const std::optional<std::string>& path);

// Reads the call's `payload` (one level of {"payload": ...} unwrapped) as a FilmInput;
// the error carries the command's prefix.
Result<FilmInput> read_film_payload(const Json& payload, std::string_view command);

Result<void> register_film_check_commands();

}  // namespace velkaro::film_check
