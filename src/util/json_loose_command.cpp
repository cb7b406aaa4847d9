// The director_parse_json command: a model reply read by the lenient JSON reader for the
// pages.
#include "util/json_loose_command.h"

#include <string>
#include <string_view>

#include "util/json_loose.h"
#include "util/text.h"

namespace velkaro {
namespace {

constexpr std::size_t kExcerptCharacters = 120;

// The first `count` characters of a text, cut on a character boundary. Bytes that are
// not UTF-8 become U+FFFD so that the message stays valid text for the page.
std::string first_characters(std::string_view text, std::size_t count) {
    // A character takes at most 4 bytes, so the head of the text is enough.
    const std::string valid = decode_utf8_lossy(text.substr(0, 4 * count));
    std::size_t end = 0;
    for (std::size_t seen = 0; end < valid.size() && seen < count; ++seen) {
        ++end;
        while (end < valid.size() && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80) ++end;
    }
    return valid.substr(0, end);
}

// The last `count` characters of a text (bytes that are not UTF-8 become U+FFFD).
std::string last_characters(std::string_view text, std::size_t count) {
    const std::string valid = decode_utf8_lossy(text.substr(text.size() > 4 * count ? text.size() - 4 * count : 0));
    std::size_t begin = valid.size();
    for (std::size_t seen = 0; begin > 0 && seen < count; ++seen) {
        --begin;
        while (begin > 0 && (static_cast<unsigned char>(valid[begin]) & 0xC0) == 0x80) --begin;
    }
    return valid.substr(begin);
}

}  // namespace

Result<Json> director_parse_json(const Json& payload) {
    const Json* value = &payload;
    if (value->is_object()) {
        if (auto inner = value->find("payload"); inner != value->end()) value = &*inner;
    }
    std::string_view raw;
    if (value->is_object()) {
        if (auto it = value->find("raw"); it != value->end() && it->is_string()) raw = it->get_ref<const std::string&>();
    }
    auto parsed = read_json_loose(raw);
    // Mended only by closing a text the reply broke off in: what it holds last is half a
    // sentence, never what was meant.
    if (parsed.value && parsed.cut_in_string)
        return fail("the answer stops in the middle of a text (len={}): …{}", raw.size(), last_characters(raw, kExcerptCharacters / 2));
    if (parsed.value) return std::move(*parsed.value);
    return fail("not JSON that can be mended (len={}): {}", raw.size(), first_characters(raw, kExcerptCharacters));
}

}  // namespace velkaro
