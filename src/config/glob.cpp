// Parsing and matching glob patterns, and escaping a text for one.
#include "config/glob.h"

namespace velkaro::config {

Result<GlobPattern> GlobPattern::parse(std::string_view pattern, Mode mode) {
    GlobPattern g;
    g.text_ = std::string(pattern);
    g.mode_ = mode;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 >= pattern.size()) return fail("glob pattern \"{}\" ends with an escape", pattern);
            g.tokens_.push_back({Token::Kind::Literal, pattern[++i]});
        } else if (c == '*') {
            if (mode == Mode::Path && i + 1 < pattern.size() && pattern[i + 1] == '*') {
                ++i;
                while (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
                g.tokens_.push_back({Token::Kind::DeepStar});
            } else if (g.tokens_.empty() || g.tokens_.back().kind != Token::Kind::Star) {
                g.tokens_.push_back({Token::Kind::Star});
            }
        } else if (c == '?') {
            g.tokens_.push_back({Token::Kind::One});
        } else if (c == '[') {
            return fail("glob pattern \"{}\": character classes are not supported", pattern);
        } else {
            g.tokens_.push_back({Token::Kind::Literal, c});
        }
    }
    return g;
}

bool GlobPattern::matches(std::string_view text) const {
    // reach[j]: the tokens seen so far can consume exactly text[0, j).
    const bool path = mode_ == Mode::Path;
    std::vector<char> reach(text.size() + 1, 0), next(text.size() + 1, 0);
    reach[0] = 1;
    for (const Token& t : tokens_) {
        std::fill(next.begin(), next.end(), 0);
        switch (t.kind) {
            case Token::Kind::Literal:
                for (std::size_t j = 0; j < text.size(); ++j)
                    if (reach[j] && text[j] == t.c) next[j + 1] = 1;
                break;
            case Token::Kind::One:
                for (std::size_t j = 0; j < text.size(); ++j)
                    if (reach[j] && !(path && text[j] == '/')) next[j + 1] = 1;
                break;
            case Token::Kind::Star:
            case Token::Kind::DeepStar: {
                const bool crosses = !path || t.kind == Token::Kind::DeepStar;
                bool on = false;
                for (std::size_t j = 0; j <= text.size(); ++j) {
                    if (reach[j]) on = true;
                    if (on) next[j] = 1;
                    if (j < text.size() && !crosses && text[j] == '/') on = false;
                }
                break;
            }
        }
        reach.swap(next);
    }
    return reach[text.size()] != 0;
}

std::string escape_glob(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace velkaro::config
