// velkaro_asset_packer <web folder> <generated .cpp> <blob> [<more web folders>...]: run
// by the build.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "config/asset_packer/packer.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <web folder> <output .cpp> <output blob> [<more web folders>...]\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> folders = {argv[1]};
    for (int i = 4; i < argc; ++i) folders.emplace_back(argv[i]);
    auto site = velkaro::packer::pack_folders(folders);
    if (!site) {
        std::fprintf(stderr, "asset packer: %s\n", site.error().message.c_str());
        return 1;
    }
    if (auto r = velkaro::packer::write_outputs(*site, argv[2], argv[3]); !r) {
        std::fprintf(stderr, "asset packer: %s\n", r.error().message.c_str());
        return 1;
    }
    std::size_t raw = 0, packed = 0;
    for (const auto& f : site->files) {
        raw += f.original_size;
        packed += f.compressed.size();
    }
    std::printf("asset packer: %zu files, %zu bytes -> %zu bytes\n", site->files.size(), raw, packed);
    return 0;
}
