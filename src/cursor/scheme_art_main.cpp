// Draws the built-in cursor schemes into a resource folder:
//   velkaro-scheme-art OUT_DIR
// writes OUT_DIR/<folder>/<Role>.cur (32 and 48 px), <Role>.ani for the animated roles,
// <Role>.png (64 px) and meta.json for every built-in scheme.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cursor/cursor_file_writer.h"
#include "cursor/scheme_art.h"
#include "media_io/image_codec.h"
#include "util/json.h"

namespace {

constexpr const char* kRoles[] = {"Normal", "Help",   "Working",  "Busy",     "Text",  "No", "Hand", "Move",   "Link",
                                  "SizeNS", "SizeWE", "SizeNWSE", "SizeNESW", "Cross", "Up", "Pin",  "Person"};

bool write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::uint8_t> cur_for(const velkaro::cursor::SchemeTheme& theme, const char* role, int frame) {
    std::vector<velkaro::cursor::CursorEntry> entries;
    for (std::uint32_t size : {32u, 48u}) {
        auto art = velkaro::cursor::render_role(theme, role, size, frame);
        entries.push_back({std::move(art.image), art.hotspot_x, art.hotspot_y});
    }
    return velkaro::cursor::encode_cur(entries);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velkaro-scheme-art OUT_DIR\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path out_dir = argv[1];
    for (const auto& theme : velkaro::cursor::builtin_scheme_themes()) {
        const fs::path dir = out_dir / theme.folder;
        fs::create_directories(dir);
        for (const char* role : kRoles) {
            if (!write_bytes(dir / (std::string(role) + ".cur"), cur_for(theme, role, 0))) return 1;
            if (velkaro::cursor::role_is_animated(role)) {
                std::vector<std::vector<std::uint8_t>> frames;
                for (int f = 0; f < velkaro::cursor::kAnimationFrames; ++f) frames.push_back(cur_for(theme, role, f));
                if (!write_bytes(dir / (std::string(role) + ".ani"), velkaro::cursor::encode_ani(frames, 6, 32, 32))) return 1;
            }
            auto preview = velkaro::cursor::render_role(theme, role, 64, 0);
            auto png = velkaro::media_io::encode_png(preview.image);
            if (!png || !write_bytes(dir / (std::string(role) + ".png"), *png)) return 1;
        }
        velkaro::Json meta = velkaro::Json::object();
        meta["name"] = theme.name;
        meta["nameZh"] = theme.name_zh;
        meta["utilityStyle"] = "Classic";
        std::ofstream(dir / "meta.json", std::ios::trunc) << meta.dump(2);
    }
    return 0;
}
