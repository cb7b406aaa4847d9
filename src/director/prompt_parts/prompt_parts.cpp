#include "director/prompt_parts/prompt_parts.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kMissingTemplate, "prompt template gone:");
// The map lines of the game-log parsers: a battleground or arena map, then the colon.
VK_PROTECTED_WORDS(kMapPrefixes, "战场地图", "竞技场地图", "Battleground map", "Arena map");
VK_WORD_LIST_VIEW(kMapPrefixView, kMapPrefixes);

constexpr std::array<NarrationLanguage, 19> kLanguages{{
    {"zh-hant", "Traditional Chinese (Taiwan)", true},
    {"zh", "Simplified Chinese", true},
    {"en", "English", false},
    {"ja", "Japanese", true},
    {"ko", "Korean", true},
    {"es", "Spanish", false},
    {"fr", "French", false},
    {"de", "German", false},
    {"it", "Italian", false},
    {"pt", "Portuguese", false},
    {"ru", "Russian", false},
    {"ar", "Arabic", false},
    {"hi", "Hindi", false},
    {"id", "Indonesian", false},
    {"vi", "Vietnamese", false},
    {"th", "Thai", false},
    {"tr", "Turkish", false},
    {"pl", "Polish", false},
    {"nl", "Dutch", false},
}};

}  // namespace

Result<std::string> fill_prompt_template(const Json& pack, std::string_view key, const TemplateValues& values) {
    const auto it = pack.is_object() ? pack.find(std::string(key)) : pack.end();
    if (!pack.is_object() || it == pack.end() || !it->is_string())
        return fail_text(std::string(kMissingTemplate.get()) + std::string(key));
    std::string text = it->get<std::string>();
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{{" + std::string(name) + "}}";
        std::string out;
        out.reserve(text.size());
        std::size_t from = 0;
        while (true) {
            const std::size_t at = text.find(placeholder, from);
            if (at == std::string::npos) break;
            out.append(text, from, at - from);
            out += value;
            from = at + placeholder.size();
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

const NarrationLanguage& lookup_narration_language(std::string_view code) {
    if (code == "zh-hant") return kLanguages[0];
    if (code.size() == 2)
        for (const auto& row : kLanguages)
            if (row.code == code) return row;
    return kLanguages[2];
}

std::string_view length_unit_word(const NarrationLanguage& lang) { return lang.counts_characters ? "characters" : "words"; }

std::string format_tenths(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    const double l = 20.0 * x;
    if (std::floor(l) == l && std::fabs(l) < 9.0e15 && static_cast<long long>(l) % 2 != 0)
        x = (std::floor(10.0 * x) + 1.0) / 10.0;
    return fmt::format("{:.1f}", x);
}

std::optional<std::string> localize_bg_map_name(const std::vector<Json>& events) {
    for (const auto& e : events) {
        if (!e.is_object()) continue;
        const auto it = e.find("desc");
        if (it == e.end() || !it->is_string()) continue;
        const std::string_view desc = it->get_ref<const std::string&>();
        for (std::string_view prefix : kMapPrefixView.get()) {
            if (!desc.starts_with(prefix)) continue;
            std::string_view rest = desc.substr(prefix.size());
            if (rest.starts_with(":")) rest.remove_prefix(1);
            else if (rest.starts_with("：")) rest.remove_prefix(std::string_view("：").size());
            else continue;
            const std::string_view name = trim_unicode_white(rest);
            if (!name.empty()) return std::string(name);
        }
    }
    return std::nullopt;
}

}  // namespace velkaro::director
