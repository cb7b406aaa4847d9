// Scheme packages: a flat ZIP of a scheme folder's files (optionally WinZip AES-256),
// written by the export and unpacked by the import core into a new scheme folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cursor/zip_archive.h"
#include "kernel/app.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {
struct AppState;
}
namespace velkaro::platform {
class Shell;
}

namespace velkaro::cursor {

inline constexpr std::uint64_t kPackageMaxEntries = 64;
inline constexpr std::uint64_t kPackageMaxEntryBytes = 20ull * 1024 * 1024;
inline constexpr std::uint64_t kPackageMaxTotalBytes = 80ull * 1024 * 1024;

// Unpacks into a new scheme; a refused or failed package leaves no folder behind.
Result<Json> import_scheme_package(const ZipReader& archive, const std::optional<std::string>& password,
                                   const std::filesystem::path& zip_path, app::AppState& state);

// The three commands' bodies.
Result<Json> export_cursor_scheme(app::AppHandle app, app::AppState& state, platform::Shell* shell, const Json& args);
Result<Json> import_cursor_scheme(app::AppState& state, platform::Shell* shell);
Result<Json> import_cursor_scheme_with_password(app::AppState& state, const Json& payload);

// Writes the scheme folder's package to `target` (no dialog).
Result<void> write_scheme_package(const std::filesystem::path& scheme_dir, const std::filesystem::path& target,
                                  const std::optional<std::string>& password);

}  // namespace velkaro::cursor
