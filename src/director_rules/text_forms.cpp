#include "director_rules/text_forms.h"

#include "util/text.h"

namespace velkaro::director {

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        char32_t c;
        i += decode_utf8_scalar(text, i, c);
    }
    return n;
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) {
        char32_t c;
        i += decode_utf8_scalar(text, i, c);
    }
    return std::string(text.substr(0, i));
}

std::string collapse_spaces(std::string_view text) {
    std::string joined;
    for (auto w : split_unicode_white(text)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(w);
    }
    return first_chars(joined, 18);
}

}  // namespace velkaro::director
