// Battleground and world-PvP names in the game events, their brief keys, the version note
// and the arena hint.
#include "director/prompt_parts/battlegrounds.h"

#include <array>

#include "director/prompt_parts/game_events.h"
#include "util/protected.h"
#include "util/text.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::director {

namespace {

struct MapRow {
    std::string_view key;
    std::vector<std::string_view> aliases;
};

const std::vector<MapRow>& bg_table() {
    static const std::vector<MapRow> rows = {
        {"bgBrief_sota", {"远古海滩", "遠古海灘", "Strand of the Ancients"}},
        {"bgBrief_wsg",
         {"战歌峡谷", "戰歌峽谷", "Warsong Gulch", "战歌伐木场", "戰歌伐木場", "Warsong Lumber Mill", "银翼要塞",
          "銀翼要塞", "Silverwing Hold", "双子峰", "雙子峰", "Twin Peaks"}},
        {"bgBrief_ab", {"阿拉希盆地", "Arathi Basin", "吉尔尼斯之战", "吉爾尼斯之戰", "Battle for Gilneas"}},
        {"bgBrief_av", {"奥特兰克山谷", "奧特蘭克山谷", "Alterac Valley"}},
        {"bgBrief_eots", {"风暴之眼", "風暴之眼", "Eye of the Storm"}},
        {"bgBrief_ioc", {"征服之岛", "征服之島", "Isle of Conquest"}},
        {"bgBrief_silvershard", {"碎银矿脉", "碎銀礦脈", "Silvershard Mines"}},
        {"bgBrief_kotmogu", {"寇魔古寺", "Temple of Kotmogu"}},
        {"bgBrief_deepwind", {"深风峡谷", "深風峽谷", "Deepwind Gorge"}},
        {"bgBrief_seething", {"Seething Shore"}},
        {"bgBrief_ashran", {"阿什兰", "阿什蘭", "Ashran"}},
        {"bgBrief_deephaul", {"Deephaul Ravine"}},
    };
    return rows;
}

const std::vector<MapRow>& world_pvp_table() {
    static const std::vector<MapRow> rows = {
        {"bgBrief_wintergrasp", {"冬拥湖", "冬擁湖", "Wintergrasp"}},
        {"bgBrief_tolbarad", {"托尔巴拉德", "托爾巴拉德", "Tol Barad"}},
    };
    return rows;
}

bool names_row(std::string_view text, const std::vector<MapRow>& table) {
    for (const auto& row : table)
        for (std::string_view a : row.aliases)
            if (text.find(a) != std::string_view::npos) return true;
    return false;
}

// The WoW parser's PvP trinket line, written only for PvP recordings.
VK_PROTECTED_TEXT(kPvpMarkerPrefix, "你的 PvP");

}  // namespace

std::optional<std::string> find_bg_map_name(const std::vector<Json>& events) {
    const auto values = collect_labelled_desc_values(events);
    for (const auto& v : values)
        if (names_row(v, bg_table())) return v;
    std::size_t other = 0;
    bool marker = false;
    for (const auto& e : events) {
        if (self_integer(e) == 0) ++other;
        if (json_text(e, "desc").starts_with(kPvpMarkerPrefix.get())) marker = true;
    }
    if (!marker && other < 5) return std::nullopt;
    for (const auto& v : values)
        if (names_row(v, world_pvp_table())) return v;
    return std::nullopt;
}

std::optional<std::string_view> bg_brief_key_for_map(std::string_view name) {
    for (const auto* table : {&bg_table(), &world_pvp_table()})
        for (const auto& row : *table)
            for (std::string_view a : row.aliases)
                if (name.find(a) != std::string_view::npos) return row.key;
    return std::nullopt;
}

std::optional<std::string_view> pick_bg_version_note(const std::vector<Json>& events) {
    for (const auto& e : events) {
        const std::string_view desc = json_text(e, "desc");
        if (!desc.starts_with(game_parsers::kWowClientPrefix)) continue;
        const std::string_view rest = trim_unicode_white(desc.substr(game_parsers::kWowClientPrefix.size()));
        if (rest == game_parsers::kWowClientRetail) return "bgVer_retail";
        if (rest == game_parsers::kWowClientTitan) return "bgVer_titan";
    }
    return std::nullopt;
}

std::optional<std::string> find_arena_hint(const std::vector<Json>& events) {
    return find_first_keyword_match(collect_labelled_desc_values(events));
}

}  // namespace velkaro::director
