// The cursor schemes shipped with the program, copied into the user's scheme store
// ("cursors" in the application data folder) at every start: cursor files once, the
// "meta.json" every time.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kernel/app.h"

namespace velkaro::app {

struct BuiltinScheme {
    std::string_view id;      // destination folder name
    std::string_view folder;  // below the resource root
};
extern const std::array<BuiltinScheme, 13> kBuiltinSchemes;

// The resource roots tried in order: "<resources>/resources", "<resources>", and the
// source tree's "resources" folder relative to the working folder.
std::vector<std::filesystem::path> builtin_scheme_roots();

void install_builtin_schemes(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& roots);
// Setup's step: the installation on a thread of its own.
void start_builtin_schemes_install(AppHandle app);
// Waits for that thread: the program calls it before its own teardown, since a copy still
// running while the process ends used what the end had already freed (a quit right after
// the start crashed).
void finish_builtin_schemes_install();

}  // namespace velkaro::app
