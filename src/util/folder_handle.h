// A folder opened once and written into by its handle: every file the program writes is
// created relative to it, so a folder swapped for a link after the folder was checked
// cannot redirect a write. The folder is reached without following a link on any part
// of its path; files are created exclusively and never through a link at their name, and
// renames stay inside the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/user_file.h"

namespace velkaro {

class FolderHandle {
public:
    // Opens `folder` (an absolute path, links already resolved: what a path check
    // answers). A link on any part of the way is refused ("<folder>: a symbolic link is
    // on the way"), as is anything that is no folder.
    static Result<FolderHandle> open(const std::filesystem::path& folder);
    // The same after resolving the links `folder` holds now (a folder the program names
    // itself, which a person may have linked elsewhere): the folder found is held from
    // then on.
    static Result<FolderHandle> open_resolved(const std::filesystem::path& folder);

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // A new file `name` (a plain name) opened for writing: O_CREAT|O_EXCL|O_NOFOLLOW, so
    // anything already there (a link included) fails it with EEXIST (errno says which
    // failure it was).
    Result<UniqueFd> create_exclusive(std::string_view name, unsigned mode = 0644) const;
    // renameat within the folder.
    Result<void> rename(std::string_view from, std::string_view to) const;
    // unlinkat of a file in the folder (a link is removed as a link); false when nothing
    // was removed.
    bool remove(std::string_view name) const;
    // Flushes the folder itself (a rename made durable).
    void sync() const;
    // Whether `name` in the folder is a regular file (a link is not followed).
    bool holds_regular_file(std::string_view name) const;

private:
    friend class WorkFolder;
    FolderHandle(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::filesystem::path path_;
};

// Whether `name` is one plain file name (no separator, not "." or "..", not empty).
bool is_plain_file_name(std::string_view name);

// Writes `bytes` into a new file `name` in `folder` (created exclusively), flushed to disk;
// the file is removed again when anything fails.
Result<void> write_new_file(const FolderHandle& folder, std::string_view name, std::string_view bytes,
                            unsigned mode = 0644);

// A private working folder made inside `parent`: a fresh name made with
// mode 0700 (mkdirat never follows a link at the name, so nothing planted there is
// used), held by its handle, and removed with what it holds when the owner goes. The files
// inside have names nobody else could have planted.
class WorkFolder {
public:
    // `prefix` is followed by the process id and a random part ("<prefix><pid>_<random>").
    // The links `parent` holds are resolved once; the folder found is held from then on.
    static Result<WorkFolder> create(const std::filesystem::path& parent, std::string_view prefix);
    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&&) = delete;
    WorkFolder(const WorkFolder&) = delete;
    ~WorkFolder();

    const std::filesystem::path& path() const { return handle_.path(); }
    const FolderHandle& handle() const { return handle_; }
    // The path of `name` inside the folder.
    std::string file(std::string_view name) const { return (handle_.path() / std::string(name)).string(); }
    // Moves `file` (a file of this folder, by its path) out into the parent folder under its
    // own name, or a numbered one ("<stem>_1<ext>") when that is taken (nothing there is
    // replaced): the new path, or nothing when it is not in the folder or cannot be moved.
    std::optional<std::string> move_out(const std::string& file) const;

private:
    WorkFolder(FolderHandle parent, FolderHandle self, std::string name)
        : parent_(std::move(parent)), handle_(std::move(self)), name_(std::move(name)) {}
    FolderHandle parent_;
    FolderHandle handle_;
    std::string name_;  // in `parent_`; empty once moved from
};

}  // namespace velkaro
