// What a headless export of a saved project sends: the recording the project names and
// the export request the editor saved with it (`exportRequest`, the Export dialog's
// request for the project's own choices, made by the pages at every save), with only
// where the film goes set here. No request is put together here from the project's
// members: the pages' builder is the one that does that.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {

struct HeadlessPlan {
    std::string video;               // the recording the export renders
    Json request;                    // zoom_export_selected's arguments
    std::vector<std::string> notes;  // what was left out, for the person (empty when nothing)
};

// The export of `project` (the parsed file at `project_path`) into `out` (beside the
// recording, under the export's own name, when empty):
//   - a project with a saved request sends it; a field of it this version does not read
//     is left out and named in `notes` (a required one refuses the project);
//   - a project that holds nothing but its recording (the members a new project or the
//     all-day mode writes) sends the request of a new project;
//   - any other project (an edit saved by an earlier version, without its request) is
//     refused, saying to save it from the editor once.
// Refused also: a project that names no recording, or one whose recording is missing.
Result<HeadlessPlan> plan_headless_export(const std::string& project_path, const Json& project, const std::string& out);

}  // namespace velkaro::app
