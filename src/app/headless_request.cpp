// The request a headless export sends for a saved project.
#include "app/headless_request.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "export_options/export_request.h"

namespace velkaro::app {
namespace {

namespace fs = std::filesystem;

// The text of a project member, or empty.
std::string text_member(const Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The members of a project that hold no edit: its recording, its version and date, the
// length the editor measured, the marks of the automatic and all-day writers.
constexpr std::array<std::string_view, 8> kNoEditMembers = {"version",  "sourcePath", "videoPath",   "video",
                                                            "createdAt", "duration",  "autoSavedBy", "fromDaily"};

bool holds_no_edit(const Json& project) {
    return std::all_of(project.items().begin(), project.items().end(), [](const auto& member) {
        return std::find(kNoEditMembers.begin(), kNoEditMembers.end(), member.key()) != kNoEditMembers.end();
    });
}

}  // namespace

Result<HeadlessPlan> plan_headless_export(const std::string& project_path, const Json& project, const std::string& out) {
    if (!project.is_object()) return fail("The project {} is not a project file", project_path);
    HeadlessPlan plan;
    // The recording it names, as the editor finds it.
    for (const char* key : {"videoPath", "sourcePath", "video"})
        if (plan.video.empty()) plan.video = text_member(project, key);
    if (plan.video.empty()) {
        if (auto clips = project.find("clips"); clips != project.end() && clips->is_array() && !clips->empty() && clips->front().is_object())
            plan.video = text_member(clips->front(), "source");
    }
    if (plan.video.empty()) return fail("The project {} names no recording", project_path);
    std::error_code ec;
    if (!fs::is_regular_file(plan.video, ec)) return fail("The project's recording {} is missing", plan.video);

    if (auto saved = project.find("exportRequest"); saved != project.end()) {
        if (!saved->is_object()) return fail("The export request saved in the project {} is not a request; save the project from the editor again", project_path);
        plan.request = *saved;
    } else if (holds_no_edit(project)) {
        plan.request = export_options::new_project_request();
    } else {
        return fail(
            "The project {} holds an edit but not the export it makes (it was saved by an earlier version of Velkaro): "
            "open it in the editor and save it, then export it again",
            project_path);
    }
    // A field kept from an earlier version in a form this one does not read: the film is
    // made without it, and the person told which.
    for (const auto& field : export_options::unreadable_export_fields(plan.request)) {
        plan.request.erase(field.key);
        plan.notes.push_back(fmt::format("the project's export setting `{}` is left out: {}", field.key, field.text));
    }
    if (!out.empty()) {
        const fs::path film(out);
        plan.request["saveDir"] = film.parent_path().string();
        plan.request["fileName"] = film.filename().string();
    } else {
        plan.request.erase("saveDir");
        plan.request.erase("fileName");
    }
    plan.request["reveal"] = false;
    return plan;
}

}  // namespace velkaro::app
