#include <atomic>
#include <fstream>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/test_support.h"
#include "kernel/app.h"
#include "kernel/app_state.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::LogCapture;
using test::slurp;
using test::spit;

namespace {

Json on_disk(const fs::path& p) {
    auto doc = parse_json(slurp(p));
    EXPECT_TRUE(doc.has_value()) << p;
    return doc ? *doc : Json();
}

}  // namespace

TEST(SettingsWriter, TenRequestsWithin100msCostOneWrite) {
    // The writer gathers what comes within 250 ms of a first change. Ten changes 9 ms
    // apart take about 100 ms; a busy machine can stretch them past the window, where a
    // second write is right, so such a burst is made again on a fresh state.
    fs::path dir;
    std::optional<LogCapture> log;
    std::optional<AppState> state;
    for (int attempt = 0;; ++attempt) {
        state.reset();
        log.reset();
        dir = test::fresh_dir("burst");
        log.emplace("settings");
        state.emplace(dir / "settings.json", dir, Json::object());
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; ++i) {
            state->update_settings([i](Json& doc) { doc["counter"] = i; });
            std::this_thread::sleep_for(9ms);
        }
        if (std::chrono::steady_clock::now() - t0 < 200ms) break;
        ASSERT_LT(attempt, 4) << "no burst of ten changes fitted in 200 ms";
    }
    // The write comes after the burst's quiet spell; a busy machine may take longer.
    auto written = [&](int n) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (log->count("[Settings] settings.json written in ") < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(400ms);  // and no second write follows
        return log->count("[Settings] settings.json written in ");
    };
    EXPECT_EQ(written(1), 1);
    EXPECT_EQ(on_disk(dir / "settings.json")["counter"], 9);
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));

    // A later change is a later write.
    state->update_settings([](Json& doc) { doc["counter"] = 10; });
    EXPECT_EQ(written(2), 2);
    EXPECT_EQ(on_disk(dir / "settings.json")["counter"], 10);
}

TEST(SettingsWriter, TheLastChangeBeforeExitReachesTheDisk) {
    auto dir = test::fresh_dir("exit");
    {
        AppState state(dir / "settings.json", dir, Json::object());
        state.update_settings([](Json& doc) { doc["language"] = "en"; });
        // Gone before the 250 ms wait is over.
    }
    EXPECT_EQ(on_disk(dir / "settings.json")["language"], "en");
}

TEST(SettingsWriter, AFailedWriteIsLoggedAsAFailureAndKeepsTheDocument) {
    auto dir = test::fresh_dir("fail");
    spit(dir / "not_a_folder", "x");  // a file where the settings folder should be
    LogCapture log("settings");
    AppState state(dir / "not_a_folder" / "settings.json", dir, Json::object());
    state.update_settings([](Json& doc) { doc["mcpServer"] = true; });
    auto direct = write_settings(state);
    EXPECT_FALSE(direct.has_value());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(log.count("[Settings] settings.json written"), 0);
    EXPECT_GE(log.count("[Settings] settings.json write failed"), 2);
    EXPECT_EQ(state.setting("mcpServer"), true);
    EXPECT_EQ(slurp(dir / "not_a_folder"), "x");
}

TEST(SettingsWriter, ConcurrentWritersNeverLeaveAnOlderCopyOnDisk) {
    auto dir = test::fresh_dir("race");
    AppState state(dir / "settings.json", dir, Json{{"n", 0}, {"pad", std::string(20000, 'p')}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                int mine = 0;
                {
                    auto lock = state.lock_settings();
                    mine = state.settings()["n"].get<int>() + 1;
                    state.settings()["n"] = mine;
                }
                ASSERT_TRUE(write_settings(state).has_value());
                // Once my write is done, nothing older than my change may replace it.
                EXPECT_GE(on_disk(dir / "settings.json")["n"].get<int>(), mine);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(state.setting("n"), 200);
    EXPECT_EQ(on_disk(dir / "settings.json")["n"], 200);
}

TEST(SettingsDocument, LoadRules) {
    auto dir = test::fresh_dir("load");
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        Json expected;
        bool backup;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, Json::object(), false},
        {"object", R"({"b":1,"a":2})", Json{{"b", 1}, {"a", 2}}, false},
        {"trailing white space", "{\"a\":1}\n \t\r\n", Json{{"a", 1}}, false},
        {"array kept", "[1,2,3]", Json::array({1, 2, 3}), false},
        {"broken", R"({"a":)", Json::object(), true},
        {"trailing garbage", "{\"a\":1} x", Json::object(), true},
        {"empty", "", Json::object(), true},
        {"not utf-8", "{\"a\":\"\xFF\"}", Json::object(), true},
        // Nesting: 512 levels read; deeper is a broken file (it used to end the program).
        {"512 deep", "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}",
         Json{{"a", Json::parse(std::string(511, '[') + std::string(511, ']'))}}, false},
        {"513 deep", "{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}", Json::object(), true},
        {"200000 deep", "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}", Json::object(), true},
    };
    for (const auto& c : cases) {
        auto path = dir / (std::string(c.name) + ".json");
        if (c.content) spit(path, *c.content);
        Json doc = load_settings_document(path);
        EXPECT_EQ(doc, c.expected) << c.name;
        EXPECT_EQ(doc.dump(), c.expected.dump()) << c.name << ": member order";
        auto backup = path;
        backup += ".broken";
        EXPECT_EQ(fs::exists(backup), c.backup) << c.name;
        if (c.backup) {
            EXPECT_EQ(slurp(backup), *c.content) << c.name;
        }
    }
}

TEST(SettingsDocument, OrderAndShapeSurviveASave) {
    auto dir = test::fresh_dir("order");
    spit(dir / "settings.json", R"({"zeta":1,"alpha":{"x":[1,2]},"mid":0.1})");
    {
        AppState state(dir / "settings.json", dir, load_settings_document(dir / "settings.json"));
        state.update_settings([](Json& doc) {
            doc["alpha"] = "replaced";
            doc["new"] = true;
        });
        ASSERT_TRUE(write_settings(state).has_value());
    }
    const std::string text = slurp(dir / "settings.json");
    EXPECT_EQ(text, "{\n  \"zeta\": 1,\n  \"alpha\": \"replaced\",\n  \"mid\": 0.1,\n  \"new\": true\n}");

    AppState array_state(dir / "array.json", dir, Json::array({"a"}));
    ASSERT_TRUE(write_settings(array_state).has_value());
    EXPECT_EQ(on_disk(dir / "array.json"), Json::array({"a"}));
}

// Broken files keep kBrokenSettingsKept generations, newest as ".broken".
TEST(SettingsDocument, BrokenFilesKeepTheLastGenerations) {
    auto dir = test::fresh_dir("generations");
    const auto path = dir / "settings.json";
    for (int i = 0; i < kBrokenSettingsKept + 2; ++i) {
        spit(path, "{broken " + std::to_string(i));
        SettingsLoad loaded = load_settings(path);
        EXPECT_EQ(loaded.document, Json::object());
        EXPECT_TRUE(loaded.keep_reason.empty()) << loaded.keep_reason;
    }
    const int last = kBrokenSettingsKept + 1;
    EXPECT_EQ(slurp(dir / "settings.json.broken"), "{broken " + std::to_string(last));
    for (int g = 1; g < kBrokenSettingsKept; ++g)
        EXPECT_EQ(slurp(dir / ("settings.json.broken." + std::to_string(g))), "{broken " + std::to_string(last - g)) << g;
    EXPECT_FALSE(fs::exists(dir / ("settings.json.broken." + std::to_string(kBrokenSettingsKept))));
}

// A settings file that cannot be read is never replaced: not at start, not by a save,
// not at the exit flush. (Over the size limit stands in for "no permission", which the
// tests' root user would not feel; a folder named settings.json is the other case.)
TEST(SettingsDocument, AFileThatCannotBeReadIsNeverReplaced) {
    auto dir = test::fresh_dir("unreadable");
    const auto big = dir / "big" / "settings.json";
    const auto folder = dir / "folder" / "settings.json";
    fs::create_directories(big.parent_path());
    fs::create_directories(folder);
    {
        std::ofstream out(big, std::ios::binary);
        out << "{\"language\":\"en\"";
    }
    fs::resize_file(big, kJsonDefaultMaxBytes + 1);  // sparse: costs no disk
    struct stat before {};
    ASSERT_EQ(::stat(big.c_str(), &before), 0);
    for (const auto& path : {big, folder}) {
        SettingsLoad loaded = load_settings(path);
        EXPECT_EQ(loaded.document, Json::object());
        EXPECT_NE(loaded.keep_reason.find("could not be read at start"), std::string::npos) << path;
        {
            AppState state(path, path.parent_path(), std::move(loaded.document));
            state.keep_settings_file(loaded.keep_reason);
            state.update_settings([](Json& doc) { doc["theme"] = "dark"; });
            auto written = write_settings(state);
            ASSERT_FALSE(written.has_value());
            EXPECT_TRUE(written.error().message.starts_with("settings.json could not be read at start ("));
        }  // ~AppState flushes the pending save: refused as well
        EXPECT_FALSE(fs::exists(path.string() + ".broken")) << "nothing to copy from what could not be read";
    }
    struct stat after {};
    ASSERT_EQ(::stat(big.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::ifstream in(big, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), 16);
    EXPECT_EQ(head, "{\"language\":\"en\"");
    EXPECT_TRUE(fs::is_directory(folder));
}

// settings.json holds the text model's key: only its owner may read it, whether the
// writer makes the file or replaces one an older version left readable to all.
TEST(SettingsDocument, TheFileIsReadableByItsOwnerAlone) {
    const struct {
        const char* name;
        std::optional<mode_t> existing;
    } cases[] = {{"new", std::nullopt}, {"world-readable", 0644}, {"world-writable", 0666}};
    for (const auto& c : cases) {
        auto dir = test::fresh_dir("mode");
        const auto path = dir / "settings.json";
        if (c.existing) {
            spit(path, R"({"apiKey":"sk-old"})");
            ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
        }
        AppState state(path, dir, load_settings_document(path));
        state.update_settings([](Json& doc) { doc["apiKey"] = "sk-new"; });
        ASSERT_TRUE(write_settings(state).has_value()) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    }
}

// The back end's texts follow the settings' language: Chinese for a Chinese tag, English
// for any other, the session's language when none is set, and English while no settings
// are installed.
TEST(PersonLanguage, ChineseTagsOnlyAndEnglishWithoutSettings) {
    const struct {
        Json settings;
        bool chinese;
    } rows[] = {
        {Json{{"language", "zh"}}, true},        {Json{{"language", "zh-CN"}}, true}, {Json{{"language", " zh_TW "}}, true},
        {Json{{"language", "en"}}, false},       {Json{{"language", "zhx"}}, false},  {Json{{"language", 7}}, false},
        {Json::object(), false},                 {Json(nullptr), false},
    };
    const char* was = std::getenv("LANGUAGE");
    const std::optional<std::string> session = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("LANGUAGE", "en_GB:en", 1);
    for (const auto& r : rows) EXPECT_EQ(reads_chinese(r.settings), r.chinese) << r.settings.dump();
    // No language set: the session's.
    ::setenv("LANGUAGE", "zh_CN.UTF-8", 1);
    EXPECT_TRUE(reads_chinese(Json::object()));
    EXPECT_FALSE(reads_chinese(Json{{"language", "en"}}));
    ::setenv("LANGUAGE", "en_GB:en", 1);
    install_app({});
    EXPECT_EQ(in_person_language("is not a sound file", "不是声音文件"), "is not a sound file");
    const auto dir = fs::temp_directory_path() / ("velkaro_lang_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    AppState state(dir / "settings.json", dir, Json{{"language", "zh-CN"}});
    install_app({nullptr, &state});
    EXPECT_EQ(in_person_language("is not a sound file", "不是声音文件"), "不是声音文件");
    install_app({});
    if (session) ::setenv("LANGUAGE", session->c_str(), 1);
    else ::unsetenv("LANGUAGE");
    fs::remove_all(dir);
}
