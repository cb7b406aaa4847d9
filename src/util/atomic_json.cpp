// Atomic writes of text and JSON files: a temporary file beside the target, flushed, then
// renamed over it, one writer at a time per process.
#include "util/atomic_json.h"

#include <mutex>

#include "util/folder_handle.h"

namespace velkaro {
namespace {

std::mutex& json_write_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

Result<void> write_text_atomic(const std::filesystem::path& target, std::string_view text, unsigned mode) {
    return write_text_atomic(target, text, AtomicTextWrite{.mode = mode});
}

Result<void> write_text_atomic(const std::filesystem::path& target, std::string_view text,
                               const AtomicTextWrite& how) {
    std::lock_guard lock(json_write_lock());
    std::error_code ec;
    std::filesystem::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (how.create_folders && target.has_parent_path()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail("cannot create folder {}: {}", parent.string(), ec.message());
    }
    // The folder is held from here on: the temporary file, its rename and its removal all
    // happen in it, wherever its name points by then.
    auto folder = how.checked_folder ? FolderHandle::open(parent) : FolderHandle::open_resolved(parent);
    if (!folder) return fail("cannot write {}: {}", target.string(), folder.error().message);
    const std::string name = target.filename().string();
    if (!is_plain_file_name(name)) return fail("cannot write {}: not a file name", target.string());
    const std::string tmp = name + ".tmp";
    // A temporary file a write cut short left behind goes; anything else at the name (a
    // link planted there) makes the exclusive create below refuse, never written through.
    if (folder->holds_regular_file(tmp)) folder->remove(tmp);
    if (auto written = write_new_file(*folder, tmp, text, how.mode); !written) return written;
    if (how.before_replace) how.before_replace();
    if (auto moved = folder->rename(tmp, name); !moved) {
        folder->remove(tmp);
        return moved;
    }
    folder->sync();
    return {};
}

Result<void> write_json_atomic(const std::filesystem::path& target, const Json& value, unsigned mode) {
    auto text = dump_json(value, 2);
    if (!text) return fail("cannot write {}: {}", target.string(), text.error().message);
    return write_text_atomic(target, *text, mode);
}

}  // namespace velkaro
