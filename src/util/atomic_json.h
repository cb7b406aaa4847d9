// The one writer of JSON side files and state files.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro {

// Writes `value` pretty-printed (2 spaces) to "<target>.tmp" in the target's folder,
// flushes it to disk and renames it over `target`. The folder is opened once and every
// step is taken relative to it; the temporary file is created exclusively (a link at its
// name refuses the write). Missing parent folders are created.
// One process-wide lock serialises all such writes. A failure leaves the old file as it
// was, removes the temporary file and says what failed on which file. The new file gets
// the permission bits `mode` (0600 for files only their owner may read).
Result<void> write_json_atomic(const std::filesystem::path& target, const Json& value, unsigned mode = 0644);

// The same for text that is already serialised.
Result<void> write_text_atomic(const std::filesystem::path& target, std::string_view text, unsigned mode = 0644);

struct AtomicTextWrite {
    unsigned mode = 0644;
    bool create_folders = true;  // false: a missing folder fails the write
    // The target's folder is a real path the caller checked (a chosen folder): it is
    // opened as it is, and a link found anywhere on its way (a folder swapped for one
    // since the check) refuses the write. Otherwise the links the folder's path holds are
    // resolved once, when the write starts.
    bool checked_folder = false;
    // Runs once the temporary file holds the whole text, just before it is renamed over
    // the target (under the same lock); it may move the old target aside.
    std::function<void()> before_replace;
};
Result<void> write_text_atomic(const std::filesystem::path& target, std::string_view text,
                               const AtomicTextWrite& how);

}  // namespace velkaro
