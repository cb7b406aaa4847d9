// The director's prompt pack checked for the templates the prompt builders fill, each with
// the placeholders its builder fills.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/json.h"

namespace velkaro::test {

// Template names, each with the placeholders (names without braces) its text must hold.
using PackTemplates = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Every template of `wanted` is a text of `pack` holding each of its "{{placeholder}}"s.
inline void expect_pack_templates(const Json& pack, const PackTemplates& wanted) {
    for (const auto& [key, names] : wanted) {
        const auto it = pack.find(key);
        ASSERT_TRUE(it != pack.end() && it->is_string()) << key;
        const std::string& text = it->get_ref<const std::string&>();
        for (const auto& n : names) EXPECT_NE(text.find("{{" + n + "}}"), std::string::npos) << key << " lacks " << n;
    }
}

}  // namespace velkaro::test
