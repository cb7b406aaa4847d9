// ZIP archives through libzip: reading entries with limits counted on the bytes
// actually inflated (never on the sizes an archive declares), entry-name checks, and
// writing packages (Deflate, a fixed DOS time, optional WinZip AES-256).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

struct zip;

namespace velkaro::cursor {

struct ZipEntryInfo {
    std::uint64_t index = 0;
    std::string name;              // as stored
    bool is_dir = false;           // name ends in "/" or "\"
    bool is_symlink = false;       // a Unix symlink entry
    bool encrypted = false;
    std::uint64_t declared_size = 0;
    std::uint64_t compressed_size = 0;
};

class ZipReader {
public:
    static Result<ZipReader> open_file(const std::filesystem::path& path);
    // The bytes are copied and kept by the reader.
    static Result<ZipReader> open_bytes(std::vector<std::uint8_t> bytes);
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    std::uint64_t entry_count() const;
    Result<ZipEntryInfo> entry(std::uint64_t index) const;

    // True when the entry opens without a password.
    bool opens_without_password(std::uint64_t index) const;

    enum class ReadFailure { None, Password, Limit, Format };
    // The inflated bytes of one entry. Reading stops with an error as soon as the entry
    // passes `max_bytes` or the running `total` passes `max_total`.
    Result<std::vector<std::uint8_t>> read(std::uint64_t index, const std::optional<std::string>& password,
                                           std::uint64_t max_bytes, std::uint64_t& total, std::uint64_t max_total,
                                           ReadFailure* failure = nullptr) const;

private:
    ZipReader() = default;
    ::zip* archive_ = nullptr;
    std::unique_ptr<std::vector<std::uint8_t>> buffer_;
};

// A name that stays inside the folder it is unpacked into: not empty, no ".." part, not
// absolute ("/", "\", a drive "C:"), no NUL.
bool is_safe_entry_name(std::string_view name);
// The last component of an entry name ("/" and "\" both separate).
std::string entry_file_name(std::string_view name);

struct ZipWriteEntry {
    std::string name;
    std::vector<std::uint8_t> bytes;
};
// Creates (or truncates) `path` with the entries, each Deflate-compressed, dated
// 1980-01-01 00:00:00, and WinZip AES-256 encrypted when `password` is non-empty.
Result<void> write_zip(const std::filesystem::path& path, const std::vector<ZipWriteEntry>& entries,
                       const std::optional<std::string>& password);

}  // namespace velkaro::cursor
