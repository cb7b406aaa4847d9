// Unique names for temporary files and clock-based ids.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

// "velkaro_<purpose>_<pid>_<counter>_<random><ext>": unique within the process (counter)
// and across processes (pid, random). `ext` includes its dot, or is empty.
std::string temp_file_name(std::string_view purpose, std::string_view ext = {});

// The same name inside the system temp folder.
std::filesystem::path temp_file_path(std::string_view purpose, std::string_view ext = {});

// A new id from the millisecond clock that differs from every id this process made
// before (a clash bumps it by one).
long long unique_clock_id_ms();

// A private folder for one run's temporary files: "velkaro_<purpose>_<pid>_XXXXXX" made
// with mkdtemp (mode 0700, a fresh name, so runs at the same time stay apart and no other
// user can squat or redirect it), removed with its contents when the owner goes.
class PrivateTempDir {
public:
    // Nothing when the folder cannot be made.
    static std::optional<PrivateTempDir> create(std::string_view purpose);
    PrivateTempDir(PrivateTempDir&& other) noexcept;
    PrivateTempDir& operator=(PrivateTempDir&&) = delete;
    PrivateTempDir(const PrivateTempDir&) = delete;
    ~PrivateTempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateTempDir(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

}  // namespace velkaro
