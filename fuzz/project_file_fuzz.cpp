// libFuzzer target for reading a ".velkaro" project: the check every load applies and
// the automatic project writer's mark.
//
// Checks that a project that reads serialises and reads back unchanged, stays within
// the nesting limit, and that an object marked by the automatic writer (as it saves
// one) reads back with its mark.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "settings/project_text.h"

namespace {

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "project_file_fuzz", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto project = velkaro::settings::parse_project_text(text);
    if (!project) {
        check(!project.error().message.empty(), "an error without a text");
        return 0;
    }
    check(velkaro::json_depth(*project) <= velkaro::kJsonMaxDepth, "a project deeper than the limit");
    const auto written = velkaro::dump_json(*project, 2);
    check(written.has_value(), "a project that does not serialise");
    const auto again = velkaro::settings::parse_project_text(*written);
    check(again.has_value() && *again == *project, "a project that does not round-trip");

    if (project->is_object()) {
        (*project)["autoSavedBy"] = "quickedit";
        const auto marked = velkaro::dump_json(*project, 2);
        check(marked.has_value(), "a marked project that does not serialise");
        const auto back = velkaro::settings::parse_project_text(*marked);
        check(back.has_value() && back->value("autoSavedBy", "") == "quickedit", "the mark is lost");
    }
    return 0;
}
