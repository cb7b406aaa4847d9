// Files the program is in the middle of writing (an export's intermediate video, its
// sound track, the output being muxed). Each is listed in a small journal while it is
// being written; a run that is killed leaves its entries behind, and the next start
// removes those files. Only files the program itself listed are ever removed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velkaro {

// The journal file (one absolute path a line). Until it is set, nothing is recorded.
void set_partial_journal(const std::filesystem::path& journal);

// Lists `path` for the lifetime of the object. The destructor only takes it off the list
// (whether the file stays or goes is the writer's business).
class PartialFile {
public:
    // `family`: the files beside it whose names start with its own name less the extension
    // go with it (the intermediates a pass names after its input: "<stem>_insert_in.mp4",
    // "<stem>_cards_sound.flac" ...).
    enum class Family { No, Yes };
    explicit PartialFile(std::string path, Family family = Family::No);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

private:
    std::string path_;
};

// Lists a private working folder of this process ("…_<pid>_<random>", see WorkFolder) for
// the lifetime of the object: a run killed while it works there leaves it listed, and the
// next start removes it whole, whatever it holds by then.
class PartialFolder {
public:
    explicit PartialFolder(const std::filesystem::path& folder);
    ~PartialFolder();
    PartialFolder(const PartialFolder&) = delete;
    PartialFolder& operator=(const PartialFolder&) = delete;

private:
    std::string line_;
};

// Removes every regular file still listed (a previous run ended while writing it), with
// the family of those listed with theirs, and every working folder listed whose process
// is gone (a folder of a process still running stays listed, and stays); empties the
// journal of what it removed; the number of files and folders removed.
std::size_t sweep_partial_files();

// Whether a file name is one the program gives only to work in progress:
// "velkaro_segsound_….m4a", "<stem>_zoom_….partial.mp4" (or "….partial_<n>.mp4" when that
// name was taken), "<name>.velkaro_reencode_….partial".
bool is_partial_output_name(std::string_view name);

// Whether a file name is a project save's temporary file (".velkaro_save_<pid>_….tmp")
// whose process is gone: a save that was killed before it could rename it into place.
bool is_stale_save_temp(std::string_view name);

// Removes the regular files with such names (and stale save temporaries) in `folder` and
// the folders directly inside it (what a run left before the journal knew of it); the
// number removed. Called at start, when no export of this program runs.
std::size_t sweep_partial_names(const std::filesystem::path& folder);

// Removes the program's temporary folders "velkaro_<purpose>_<pid>_…" (or the same hidden,
// with a leading dot) in `temp` whose
// process is gone (a run that ended without tidying them); the number removed.
std::size_t sweep_dead_temp_folders(const std::filesystem::path& temp, std::string_view purpose);

// Removes this user's temporary files named as temp_file_name names them
// ("velkaro_<purpose>_<pid>_<n>_<8 hex>[.ext]": caption texts, gradients, masks of an
// export) directly in `temp` whose process is gone: a run killed while it used them. The
// number removed; never a folder or a link.
std::size_t sweep_dead_temp_files(const std::filesystem::path& temp);

}  // namespace velkaro
