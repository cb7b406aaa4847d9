// Local files for the pages through the asset origin (the shell's http origin for them): only
// pictures, sound and video, only inside the asset scope (the application data folder,
// the recordings folder) or files the user picked in a file dialog, or the recording the
// editor has open.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "config/asset_scope.h"
#include "platform/gtk_shell.h"

namespace velkaro::app {

struct AssetAccess {
    std::vector<std::string> scope;          // path globs (see config/asset_scope.h)
    config::AssetScopeFolders folders;       // what the scope's variables stand for
    std::vector<std::filesystem::path> files;  // single files allowed besides the scope
    // Folders whose own sound pieces (not what lies below them) are allowed besides the
    // scope, and which the pages may read as well as play: the editor preview's sound.
    std::vector<std::filesystem::path> sound_dirs;
};

// Answers one asset request; `path` is the file part of the address, percent-encoded, whose decoded
// form (after the leading "/") is an absolute file path.
platform::AssetResponse serve_local_asset(const AssetAccess& access, std::string_view path);

// The program's access right now: the configured scope and folders, the files picked in
// dialogs and the editor's recording.
AssetAccess current_asset_access();

// A file the user chose in a dialog: pages may show it from now on.
void allow_picked_asset(const std::filesystem::path& file);

}  // namespace velkaro::app
