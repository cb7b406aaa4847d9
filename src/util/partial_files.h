// Files the program is in the middle of writing (an export's intermediate video, its
// sound track, the output being muxed). Each is listed in a small journal while it is
// being written; a run that is killed leaves its entries behind, and the next start
// removes those files. Only files the program itself listed are ever removed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace velkaro {

// The journal file (one absolute path a line). Until it is set, nothing is recorded.
void set_partial_journal(const std::filesystem::path& journal);

// Lists `path` for the lifetime of the object. The destructor only takes it off the list
// (whether the file stays or goes is the writer's business).
class PartialFile {
public:
    explicit PartialFile(std::string path);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

private:
    std::string path_;
};

// Removes every regular file still listed (a previous run ended while writing it) and
// empties the journal; the number removed.
std::size_t sweep_partial_files();

}  // namespace velkaro
