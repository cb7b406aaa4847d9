// Glob patterns over window labels, addresses and paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro::config {

class GlobPattern {
public:
    // Label: "*" matches any run of characters (the empty run too), "?" any one.
    // Path: "*" and "?" stop at "/", "**" matches across "/".
    // In both, "\" makes the next character literal. Matching is case-sensitive.
    enum class Mode { Label, Path };

    static Result<GlobPattern> parse(std::string_view pattern, Mode mode = Mode::Label);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

private:
    struct Token {
        enum class Kind { Literal, Star, DeepStar, One };
        Kind kind;
        char c = 0;
    };
    std::string text_;
    Mode mode_ = Mode::Label;
    std::vector<Token> tokens_;
};

// Escapes "*", "?", "[" and "\" so that `text` matches only itself.
std::string escape_glob(std::string_view text);

}  // namespace velkaro::config
