// The content filter: texts normalised and looked up in the table of prohibited phrases.
#include "director/film_check/content_filter.h"

#include <array>

#include "util/text.h"

namespace velkaro::film_check {

namespace {

constexpr std::array<std::string_view, 44> kBannedPhrases = {
    "色情网站", "色情视频", "成人视频", "裸聊",     "约炮",     "卖淫",       "嫖娼",     "援交",     "儿童色情",
    "招嫖",     "网络赌博", "网上赌博", "赌博网站", "博彩网站", "网上赌场",   "六合彩",   "时时彩",   "百家乐",
    "冰毒",     "海洛因",   "摇头丸",   "k粉",      "贩毒",     "制毒",       "吸毒",     "大麻种植", "买大麻",
    "出售枪支", "枪支出售", "买卖枪支", "自制枪支", "自制炸药", "炸药配方",   "雷管出售", "恐怖袭击", "自杀方法",
    "刷单返利", "信用卡套现", "洗钱",   "办假证",   "代开发票", "跑分平台",   "出售个人信息", "出售身份证"};

bool dropped(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
        c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
        return true;
    switch (c) {
        case U'*': case U',': case U'-': case U'.': case U'/': case U'\\': case U'_': case U'|':
        case 0x00B7: case 0x3001: case 0x3002: case 0xFF0C:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string normalize_for_filter(std::string_view text) {
    std::string kept;
    for (char32_t c : utf8_code_points(text))
        if (!dropped(c)) append_utf8(kept, c);
    return unicode_lower(kept);
}

std::optional<std::string> find_banned_phrase(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string norm = normalize_for_filter(text);
    for (std::string_view entry : kBannedPhrases)
        if (norm.find(normalize_for_filter(entry)) != std::string::npos) return std::string(entry);
    return std::nullopt;
}

Json content_filter_reply(const Json& payload) {
    const Json* value = &payload;
    if (payload.is_object()) {
        auto it = payload.find("payload");
        if (it != payload.end()) value = &*it;
    }
    std::string text;
    if (value->is_object()) {
        auto it = value->find("text");
        if (it != value->end() && it->is_string()) text = it->get<std::string>();
    }
    auto found = find_banned_phrase(text);
    return found ? Json(*found) : Json(nullptr);
}

}  // namespace velkaro::film_check
