#include "director/prompt/trace.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;

TEST(DraftTrace, KeepsTheLastTwoVersions) {
    const fs::path dir = test::fresh_dir("draft-trace");
    const std::string path = (dir / "clip_draft_trace.json").string();
    const fs::path kept = dir / "clip_draft_trace.prev.json";
    EXPECT_EQ(kept_trace_path(path), kept.string());

    ASSERT_TRUE(director_save_trace(path, "one"));
    EXPECT_EQ(test::slurp(path), "one");
    EXPECT_FALSE(fs::exists(kept));
    ASSERT_TRUE(director_save_trace(path, "two {not json"));
    EXPECT_EQ(test::slurp(path), "two {not json");
    EXPECT_EQ(test::slurp(kept), "one");
    auto third = director_save_trace(path, "three");
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->is_null());
    EXPECT_EQ(test::slurp(path), "three");
    EXPECT_EQ(test::slurp(kept), "two {not json");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    fs::remove_all(dir);
}

TEST(DraftTrace, RefusesOtherNamesAndMissingFolders) {
    const fs::path dir = test::fresh_dir("draft-trace-bad");
    for (const char* name : {"clip_draft_trace.JSON", "clipdraft_trace.json", "clip_draft-trace.json", "trace.json",
                             "_draft_trace.jso", "clip_draft_trace.json.bak"}) {
        auto r = director_save_trace((dir / name).string(), "x");
        ASSERT_FALSE(r) << name;
        EXPECT_FALSE(r.error().message.starts_with("write trace")) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir));
    // Exactly the suffix is a whole name.
    EXPECT_TRUE(director_save_trace((dir / "_draft_trace.json").string(), "x"));

    auto missing = director_save_trace((dir / "no-folder" / "a_draft_trace.json").string(), "x");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("write trace: ")) << missing.error().message;
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "no-folder"));
    fs::remove_all(dir);
}

TEST(DraftTrace, FailedWriteKeepsBothTracesAndLinksAreNotWrittenThrough) {
    const fs::path dir = test::fresh_dir("draft-trace-keep");
    const std::string path = (dir / "c_draft_trace.json").string();
    ASSERT_TRUE(director_save_trace(path, "old"));
    ASSERT_TRUE(director_save_trace(path, "current"));
    // A folder planted at the temporary name makes the write fail before anything moves.
    fs::create_directory(path + ".tmp");
    auto r = director_save_trace(path, "new");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("write trace: "));
    EXPECT_EQ(test::slurp(path), "current");
    EXPECT_EQ(test::slurp(dir / "c_draft_trace.prev.json"), "old");
    fs::remove(path + ".tmp");

    // A link at the trace's name is moved aside; the file it points at is never written.
    const fs::path outside = dir / "outside.txt";
    test::write(outside, "precious");
    const std::string linked = (dir / "l_draft_trace.json").string();
    fs::create_symlink(outside, linked);
    ASSERT_TRUE(director_save_trace(linked, "trace"));
    EXPECT_EQ(test::slurp(outside), "precious");
    EXPECT_FALSE(fs::is_symlink(linked));
    EXPECT_EQ(test::slurp(linked), "trace");
    EXPECT_TRUE(fs::is_symlink(dir / "l_draft_trace.prev.json"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::director
