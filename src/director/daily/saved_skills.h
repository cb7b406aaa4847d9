// Saved skills: a Markdown description and its step sentences in a folder of their own,
// "<home>/.velkaro/skills/<name>/" with "SKILL.md" and "steps.txt"; the command
// daily_save_skill.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro::daily {

// The skill name the markdown gives (the first "name:" line before any "## " heading,
// when it is ASCII and not blank), else `name`.
std::string skill_name_of(std::string_view name, std::string_view markdown);
// Writes the skill under `profile`; the folder written.
Result<std::filesystem::path> save_skill(const std::filesystem::path& profile, std::string_view name,
                                         std::string_view markdown, const std::vector<std::string>& steps);

Result<void> register_skill_commands();

}  // namespace velkaro::daily
