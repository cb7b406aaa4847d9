// The plain answer the word sets and the narration records stand for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkaro::test {

// Whether any of `words` occurs in `text`, each sought with a plain search.
inline bool searched(std::string_view text, const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

}  // namespace velkaro::test
