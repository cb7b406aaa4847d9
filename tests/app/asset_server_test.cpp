// Which local files the asset origin hands to pages: pictures, sound and video inside the
// application data and recordings folders, files the user picked, and nothing else (no
// other kinds, no way out through "..", links or encodings).
#include <gtest/gtest.h>

#include "app/asset_server.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
namespace fs = std::filesystem;

namespace {

std::string encoded(const fs::path& p) {
    std::string out = "/";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

TEST(AssetServer, ServesMediaInsideTheScopeOrPickedAndRefusesTheRest) {
    const auto root = test::fresh_dir("asset_server");
    const auto data = root / "data", recordings = root / "rec", elsewhere = root / "elsewhere";
    for (const auto& d : {data, recordings, elsewhere}) fs::create_directories(d);
    test::spit(recordings / "clip.mp4", "video");
    test::spit(recordings / "notes.txt", "text");
    test::spit(recordings / "page.html", "<script>alert(1)</script>");
    test::spit(data / "cursor.png", "png");
    test::spit(elsewhere / "secret.mp4", "other video");
    test::spit(elsewhere / "picked.webm", "picked");
    test::spit(elsewhere / "id_rsa", "key");
    fs::create_symlink(elsewhere / "secret.mp4", recordings / "link.mp4");
    fs::create_symlink(elsewhere / "id_rsa", recordings / "key.png");

    AssetAccess access;
    access.scope = config::default_asset_protocol_scope();
    access.folders = {data, recordings};
    access.files = {elsewhere / "picked.webm"};

    struct Case {
        std::string path;
        int status;
        std::string mime;
    };
    const std::vector<Case> cases = {
        {encoded(recordings / "clip.mp4"), 200, "video/mp4"},
        {encoded(data / "cursor.png"), 200, "image/png"},
        {encoded(elsewhere / "picked.webm"), 200, "video/webm"},
        {encoded(elsewhere / "secret.mp4"), 403, ""},                    // outside the scope
        {encoded(recordings / ".." / "elsewhere" / "secret.mp4"), 403, ""},  // out through ".."
        {encoded(recordings / "link.mp4"), 403, ""},                     // a link leading out
        {encoded(recordings / "key.png"), 403, ""},                      // a link to a key, named as a picture
        {encoded(recordings / "notes.txt"), 403, ""},                    // not media
        {encoded(recordings / "page.html"), 403, ""},                    // never a page
        {encoded(recordings / "gone.mp4"), 404, ""},
        {"/rec%2Fclip.mp4", 400, ""},                                    // not absolute
        {"/%2Ftmp%2Fbroken%2", 400, ""},                                 // a broken escape
        {"/%2Ftmp%2Fa%00.mp4", 400, ""},                                 // a NUL byte
        {"/", 400, ""},
    };
    for (const auto& c : cases) {
        const auto r = serve_local_asset(access, c.path);
        EXPECT_EQ(r.status, c.status) << c.path << ": " << r.error;
        if (c.status == 200) {
            EXPECT_EQ(r.mime_type, c.mime) << c.path;
            EXPECT_TRUE(fs::exists(r.file)) << c.path;
        } else {
            EXPECT_TRUE(r.file.empty()) << c.path;
        }
    }
}

// The editor preview's sound pieces: files of a piece's name directly in a listed folder,
// which the pages may read as well as play; nothing else there, nor below, nor through a
// link, and no other file becomes readable.
TEST(AssetServer, ThePreviewsSoundPiecesAreServedReadableAndNothingBesideThem) {
    const auto root = test::fresh_dir("asset_pieces");
    const auto sound = root / "0123456789abcdef.sound", elsewhere = root / "elsewhere";
    for (const auto& d : {sound, sound / "deeper", elsewhere}) fs::create_directories(d);
    test::spit(sound / "00000.flac", "fLaC");
    test::spit(sound / "pieces.flac", "fLaC");
    test::spit(sound / "deeper" / "00001.flac", "fLaC");
    test::spit(elsewhere / "00002.flac", "fLaC");
    test::spit(elsewhere / "clip.mp4", "video");
    fs::create_symlink(elsewhere / "00002.flac", sound / "00003.flac");
    AssetAccess access;
    access.scope = config::default_asset_protocol_scope();
    access.folders = {root / "data", root / "rec"};
    access.files = {elsewhere / "clip.mp4"};
    access.sound_dirs = {sound};
    struct Case {
        fs::path file;
        int status;
        bool readable;
    };
    const std::vector<Case> cases = {
        {sound / "00000.flac", 200, true},
        {sound / "pieces.flac", 403, false},            // not a piece's name
        {sound / "deeper" / "00001.flac", 403, false},  // below the folder
        {sound / "00003.flac", 403, false},             // a link leading out
        {elsewhere / "00002.flac", 403, false},         // a piece's name elsewhere
        {elsewhere / "clip.mp4", 200, false},           // shown, not read
    };
    for (const auto& c : cases) {
        const auto r = serve_local_asset(access, encoded(c.file));
        EXPECT_EQ(r.status, c.status) << c.file << ": " << r.error;
        EXPECT_EQ(r.page_readable, c.readable) << c.file;
        if (c.status == 200 && c.readable) EXPECT_EQ(r.mime_type, "audio/flac");
    }
}

TEST(AssetServer, AFilePickedInADialogIsServedFromThenOn) {
    const auto root = test::fresh_dir("asset_picked");
    test::spit(root / "chosen.mov", "mov");
    const std::string path = encoded(root / "chosen.mov");
    EXPECT_EQ(serve_local_asset(current_asset_access(), path).status, 403);
    allow_picked_asset(root / "chosen.mov");
    const auto served = serve_local_asset(current_asset_access(), path);
    EXPECT_EQ(served.status, 200) << served.error;
    EXPECT_EQ(served.mime_type, "video/quicktime");
}

}  // namespace
