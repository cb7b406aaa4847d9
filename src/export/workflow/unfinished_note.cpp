// The note of the export under way.
#include "export/workflow/unfinished_note.h"

#include <mutex>

#include "export/records/export_log.h"
#include "util/atomic_json.h"
#include "util/user_file.h"

namespace velkaro::exporting {
namespace {

namespace fs = std::filesystem;

struct NotePlace {
    std::mutex mu;
    fs::path path;
};
NotePlace& note_place() {
    static NotePlace& place = *new NotePlace;  // never destroyed: an export may end as the program does
    return place;
}

}  // namespace

void set_unfinished_export_note(fs::path note) {
    auto& p = note_place();
    std::lock_guard lock(p.mu);
    p.path = std::move(note);
}

fs::path unfinished_export_note() {
    auto& p = note_place();
    std::lock_guard lock(p.mu);
    return p.path;
}

void write_unfinished_export_note(const std::string& video, std::string_view reason) {
    const fs::path note = unfinished_export_note();
    if (note.empty()) return;
    const Json doc = {{"video", video}, {"reason", std::string(reason)}};
    if (auto written = write_text_atomic(note, doc.dump(), AtomicTextWrite{.mode = 0600, .create_folders = false}); !written)
        logger()->error("[AutoZoom] the note of the export under way was not written: {}", written.error().message);
}

void remove_unfinished_export_note() {
    const fs::path note = unfinished_export_note();
    if (note.empty()) return;
    std::error_code ec;
    fs::remove(note, ec);
}

std::optional<Json> take_unfinished_export_note() {
    const fs::path note = unfinished_export_note();
    if (note.empty()) return std::nullopt;
    auto text = read_regular_file(note, 64 * 1024, "unfinished export note");
    std::error_code ec;
    fs::remove(note, ec);
    if (!text) return std::nullopt;
    // not an input log: the program's own note in its data folder
    auto doc = parse_json(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    return std::move(*doc);
}

}  // namespace velkaro::exporting
