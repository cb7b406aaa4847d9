// The automatic project writer never replaces the user's own project.
#include "fixture.h"
#include "settings/auto_project.h"

using namespace velkaro;
using namespace velkaro::settings;
using namespace velkaro::settings::test;

namespace {
Json read_back(const fs::path& p) {
    auto doc = parse_json(slurp(p));
    EXPECT_TRUE(doc.has_value()) << p;
    return doc ? *doc : Json();
}
}  // namespace

TEST(AutoProject, WritesTheRequestedPathOrANumberedNameBesideTheUsersFile) {
    auto dir = fresh_dir("autoproj");
    const fs::path requested = dir / "clip.velkaro";

    // Nothing there: written as asked, with the mark.
    auto first = save_auto_project(requested, R"({"v":1})", "quickedit", std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(*first, requested.string());
    EXPECT_EQ(read_back(requested), (Json{{"v", 1}, {"autoSavedBy", "quickedit"}}));
    EXPECT_EQ(slurp(requested), "{\n  \"v\": 1,\n  \"autoSavedBy\": \"quickedit\"\n}");

    // An earlier automatic save is replaced; an existing mark keeps its place.
    auto again = save_auto_project(requested, R"({"autoSavedBy":"x","v":2})", "daily", std::nullopt);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, requested.string());
    EXPECT_EQ(slurp(requested), "{\n  \"autoSavedBy\": \"daily\",\n  \"v\": 2\n}");

    // The user's own project stays untouched; the save goes to "-2", then replaces "-2".
    spit(requested, R"({"mine":true})");
    LogCapture log("auto_project");
    auto beside = save_auto_project(requested, R"({"v":3})", "quickedit", std::nullopt);
    ASSERT_TRUE(beside.has_value());
    EXPECT_EQ(*beside, (dir / "clip-2.velkaro").string());
    EXPECT_EQ(slurp(requested), R"({"mine":true})");
    EXPECT_EQ(log.count("is the user's project — auto-saved beside it instead: "), 1);
    auto beside_again = save_auto_project(requested, R"({"v":4})", "quickedit", std::nullopt);
    EXPECT_EQ(beside_again.value(), (dir / "clip-2.velkaro").string());
    EXPECT_EQ(read_back(dir / "clip-2.velkaro")["v"], 4);

    // Files that are not readable projects count as the user's: a video, a link.
    spit(dir / "movie.velkaro", std::string("\x00\x01\xFFvideo", 8));
    EXPECT_EQ(save_auto_project(dir / "movie.velkaro", "{}", "daily", std::nullopt).value(),
              (dir / "movie-2.velkaro").string());
    fs::create_symlink(dir / "clip-2.velkaro", dir / "link.velkaro");
    EXPECT_EQ(save_auto_project(dir / "link.velkaro", "{}", "daily", std::nullopt).value(),
              (dir / "link-2.velkaro").string());
    EXPECT_EQ(read_back(dir / "clip-2.velkaro")["v"], 4);

    // No extension: numbered names end in ".velkaro".
    spit(dir / "noext", "{}");
    EXPECT_EQ(save_auto_project(dir / "noext", "{}", "daily", std::nullopt).value(), (dir / "noext-2.velkaro").string());
    // No temporary files are left.
    for (auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
}

TEST(AutoProject, TheEditorsOpenProjectIsProtected) {
    auto dir = fresh_dir("autoproj_open");
    const fs::path requested = dir / "Open.velkaro";
    spit(requested, R"({"autoSavedBy":"daily"})");
    std::string open_form = requested.string();
    for (auto& c : open_form)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(normalize_project_path(open_form), normalize_project_path(requested.string()));
    EXPECT_EQ(normalize_project_path("\\\\?\\C:/A/b.velkaro"), "c:\\a\\b.velkaro");

    EXPECT_EQ(save_auto_project(requested, "{}", "daily", open_form).value(), (dir / "Open-2.velkaro").string());
    EXPECT_EQ(save_auto_project(requested, "{}", "daily", std::nullopt).value(), requested.string());
}

TEST(AutoProject, BadProjectTextAndWriteFailures) {
    auto dir = fresh_dir("autoproj_bad");
    auto array = save_auto_project(dir / "a.velkaro", "[1,2]", "quickedit", std::nullopt);
    ASSERT_FALSE(array.has_value());
    EXPECT_EQ(array.error().message, "project data is not a JSON object");
    auto broken = save_auto_project(dir / "a.velkaro", "{\n  \"a\": 1,", "quickedit", std::nullopt);
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message.starts_with("project data is not JSON: ")) << broken.error().message;
    EXPECT_NE(broken.error().message.find(" at line 2 column "), std::string::npos) << broken.error().message;
    EXPECT_FALSE(fs::exists(dir / "a.velkaro"));

    auto nowhere = save_auto_project(dir / "missing" / "a.velkaro", "{}", "quickedit", std::nullopt);
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_TRUE(nowhere.error().message.starts_with("Failed to save project: ")) << nowhere.error().message;
}

TEST(AutoProject, ConcurrentWritersNeverReplaceTheUsersFile) {
    auto dir = fresh_dir("autoproj_race");
    const fs::path requested = dir / "day.velkaro";
    spit(requested, R"({"user":true})");
    std::vector<std::thread> threads;
    std::vector<std::string> written(12);
    for (int i = 0; i < 12; ++i)
        threads.emplace_back([&, i] {
            written[i] = save_auto_project(requested, fmt::format(R"({{"n":{}}})", i), "daily", std::nullopt).value_or("");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(slurp(requested), R"({"user":true})");
    for (const auto& w : written) {
        ASSERT_FALSE(w.empty());
        EXPECT_TRUE(read_back(w).contains("n"));
    }
}
