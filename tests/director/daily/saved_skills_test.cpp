#include "director/daily/saved_skills.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace velkaro::daily {
namespace {

namespace fs = std::filesystem;

TEST(SavedSkills, NameFromTheMarkdownTable) {
    struct Case {
        const char* name;
        const char* markdown;
        const char* want;
    };
    const Case cases[] = {
        {"arg", "---\nname: weekly-report\ndescription: x\n---\n## Steps\n", "weekly-report"},
        {"arg", "# T\r\nname:  crlf-name \r\n", "crlf-name"},
        {"arg", "## Steps\nname: late\n", "arg"},
        {"arg", "Name: capital\n", "arg"},
        {"arg", " name: indented\n", "arg"},
        {"arg", "name: 周报\nname: second\n", "arg"},
        {"arg", "name:   \n", "arg"},
        {"arg", "no name here", "arg"},
    };
    for (const auto& c : cases) EXPECT_EQ(skill_name_of(c.name, c.markdown), c.want) << c.markdown;
}

TEST(SavedSkills, WritesBothFilesAndReplacesThem) {
    auto home = test::fresh_dir("daily_skills");
    auto folder = save_skill(home, "a/b:c", "# no name line", {"one", "two"});
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, home / ".velkaro" / "skills" / "a_b_c");
    EXPECT_EQ(test::slurp(*folder / "SKILL.md"), "# no name line");
    EXPECT_EQ(test::slurp(*folder / "steps.txt"), "one\ntwo");
    test::write(*folder / "notes.txt", "keep");
    ASSERT_TRUE(save_skill(home, "a/b:c", "second", {}));
    EXPECT_EQ(test::slurp(*folder / "SKILL.md"), "second");
    EXPECT_EQ(test::slurp(*folder / "steps.txt"), "");
    EXPECT_TRUE(fs::exists(*folder / "notes.txt"));
    EXPECT_EQ(*save_skill(home, "", "", {}), home / ".velkaro" / "skills" / "skill");
    fs::remove_all(home);
}

}  // namespace
}  // namespace velkaro::daily
