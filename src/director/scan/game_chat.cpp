// The game's chat box in recognised lines: its system lines (skills, items, achievements)
// and its line patterns.
#include "director/scan/game_chat.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "director/scan/ocr.h"
#include "util/text.h"
#include "platform/ocr.h"
#include "util/protected.h"

namespace velkaro::director {
namespace {

// The chat box's wording of the game (its own strings, in both client languages).
VK_PROTECTED_PATTERN(kSkillUp,
    R"(你的([^\s，。,.:：\[\]]{0,5}?)技能?提高(?:到)?了\s*(\d{1,3})|Your skill in ([A-Za-z ]{2,20}?) has increased to (\d{1,3}))");
VK_PROTECTED_PATTERN(kItemReceived,
    R"(你(?:获得|拾取)了物品\s*[:：]?\s*[\[【(（]\s*([^\]】)）\[【(（]{1,24}?)\s*[\]】)）]|You receive (?:loot|item)\s*:\s*\[([^\]]{1,40})\])");
VK_PROTECTED_PATTERN(kAchievement,
    R"(获得了成就\s*[\[【(（]\s*([^\]】)）\[【(（]{1,24}?)\s*[\]】)）]|earned the achievement\s*\[([^\]]{1,40})\])");
VK_PROTECTED_PATTERN(kChatShape,
    R"(^\s*[\[【(（]\s*\d+\s*[.．。、]|[\]】)）]\s*[:：]|(说|說|大喊|悄悄地说|悄悄地說|悄悄地对你说|悄悄地對你說)\s*[:：]|(离开了|離開了|加入了|退出了)(队伍|隊伍|团队|團隊|战场|戰場))");
VK_PROTECTED_PATTERN(kChatChannel,
    R"((寻求组队|尋求組隊|综合|綜合|交易|本地防务|本地防務|世界防务|世界防務|大脚世界频道|集结号|公会|公會|团队|團隊|小队|小隊|队伍|隊伍|General|Trade|LookingForGroup|LocalDefense|WorldDefense|Guild|Party|Raid)\s*[\]】)）])");
VK_PROTECTED_PATTERN(kChatInput,
    R"((?i)^\s*(说|說|大喊|队伍|隊伍|团队|團隊|公会|公會|官员|官員|战场|戰場|副本|悄悄地对\S{1,12}说|悄悄地對\S{1,12}說|发送给\S{1,12}|發送給\S{1,12}|say|yell|party|raid|guild|officer|instance|battleground|tell\s+\S{1,12}|to\s+\S{1,12}|\d+\s*[.．]\s*[^\s:：]{1,8})\s*[:：;；.．,，]\s*(.{1,160})$)");
VK_PROTECTED_PATTERN(kSpeakerLine,
    R"(^\s*[\[【(（]?\s*([^\]】)）\s\d.]{1,16})\s*[\]】)）]?\s*(说|說|says)\s*[:：]\s*(.{1,80})$)");

VK_PROTECTED_WORDS(kProfessions, "钓鱼", "烹饪", "急救", "剥皮", "采矿", "草药学", "锻造", "制皮", "裁缝", "附魔",
                   "工程学", "珠宝加工", "铭文", "炼金术", "Fishing", "Cooking", "First Aid", "Skinning", "Mining",
                   "Herbalism", "Blacksmithing", "Leatherworking", "Tailoring", "Enchanting", "Engineering",
                   "Jewelcrafting", "Inscription", "Alchemy");
VK_WORD_LIST_VIEW(kProfessionView, kProfessions);

std::optional<std::uint32_t> parse_level(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::string_view> either(const RegexMatch& m, std::size_t a, std::size_t b) {
    if (auto g = m.group(a)) return g;
    return m.group(b);
}

float upper_median(std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

const Regex& skill_up_re() { return kSkillUp.get(); }
const Regex& item_received_re() { return kItemReceived.get(); }
const Regex& achievement_re() { return kAchievement.get(); }
const Regex& chat_shape_re() { return kChatShape.get(); }
const Regex& chat_channel_re() { return kChatChannel.get(); }
const Regex& chat_input_re() { return kChatInput.get(); }
const Regex& speaker_line_re() { return kSpeakerLine.get(); }

std::vector<std::string_view> profession_names() {
    auto view = kProfessionView.get();
    return {view.begin(), view.end()};
}

std::string clean_item_name(std::string_view text) {
    const auto cps = utf8_code_points(text);
    const bool ascii = std::all_of(cps.begin(), cps.end(), [](char32_t c) { return c < 0x80; });
    std::vector<char32_t> out;
    bool pending = false;
    for (char32_t c : cps) {
        if (is_unicode_white_space(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending && ascii) out.push_back(U' ');
        pending = false;
        out.push_back(c);
    }
    return utf8_from_code_points(out);
}

std::vector<SystemMessage> system_messages_in(std::string_view line) {
    std::vector<SystemMessage> out;
    for (const auto& m : skill_up_re().find_all(line)) {
        auto name_cap = either(m, 1, 3);
        auto level_cap = either(m, 2, 4);
        if (!level_cap) continue;
        auto level = parse_level(*level_cap);
        if (!level) continue;
        std::string name;
        if (name_cap)
            for (auto p : profession_names())
                if (name_cap->find(p) != std::string_view::npos) {
                    name = std::string(p);
                    break;
                }
        out.emplace_back(SkillUp{std::move(name), *level});
    }
    for (const auto& m : item_received_re().find_all(line))
        if (auto cap = either(m, 1, 2)) out.emplace_back(ItemReceived{clean_item_name(*cap)});
    for (const auto& m : achievement_re().find_all(line))
        if (auto cap = either(m, 1, 2)) out.emplace_back(AchievementEarned{clean_item_name(*cap)});
    return out;
}

std::vector<bool> mark_chat_lines(const std::vector<ChatLine>& lines, float width) {
    std::vector<bool> flags(lines.size(), false);
    std::vector<const ChatLine*> candidates;
    for (const auto& l : lines)
        if (chat_shape_re().is_match(l.text) || chat_channel_re().is_match(l.text)) candidates.push_back(&l);
    if (candidates.empty()) return flags;
    std::vector<float> xs;
    for (auto* c : candidates) xs.push_back(c->x);
    const float mx = upper_median(xs);
    const float tol = std::max(0.02f * width, 8.0f);
    std::vector<const ChatLine*> aligned;
    for (auto* c : candidates)
        if (std::fabs(c->x - mx) <= tol) aligned.push_back(c);
    if (aligned.empty()) return flags;
    std::vector<float> hs;
    float top = aligned.front()->y, bot = aligned.front()->bottom;
    for (auto* a : aligned) {
        hs.push_back(std::max(a->bottom - a->y, 1.0f));
        top = std::min(top, a->y);
        bot = std::max(bot, a->bottom);
    }
    const float mh = upper_median(hs);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        if (std::fabs(l.x - mx) <= tol && l.y >= top - 3 * mh && l.bottom <= bot + 3 * mh) flags[i] = true;
    }
    return flags;
}

Result<OcrJobResult> read_chat_screen(const std::filesystem::path& image, bool drop_chat,
                                      const std::vector<PixelRect>& hidden) {
    auto page = platform::ocr_read_page(image);
    if (!page) return std::unexpected(page.error());
    if (!hidden.empty()) {
        // The lines (and words) inside the program's own windows are left out first.
        const auto inside = [&](double x, double y) {
            return std::any_of(hidden.begin(), hidden.end(), [&](const PixelRect& r) { return r.holds(x, y); });
        };
        std::string text;
        std::erase_if(page->lines, [&](const auto& l) {
            if (l.words.empty()) return false;
            double x0 = l.words.front().left, y0 = l.words.front().top, x1 = x0, y1 = y0;
            for (const auto& w : l.words) {
                x0 = std::min<double>(x0, w.left);
                y0 = std::min<double>(y0, w.top);
                x1 = std::max<double>(x1, w.left + w.width);
                y1 = std::max<double>(y1, w.top + w.height);
            }
            return inside((x0 + x1) / 2, (y0 + y1) / 2);
        });
        for (const auto& l : page->lines) {
            if (!text.empty()) text += '\n';
            text += l.text;
        }
        page->text = std::move(text);
    }
    OcrJobResult result;
    std::string screen = page->text;
    if (drop_chat) {
        std::vector<ChatLine> lines;
        lines.reserve(page->lines.size());
        for (const auto& l : page->lines) {
            ChatLine c{clean_ocr_text(l.text)};
            if (!l.words.empty()) {
                float x = 0, y = 0, b = 0;
                bool first = true;
                for (const auto& w : l.words) {
                    const float wx = float(w.left), wy = float(w.top), wb = float(w.top + w.height);
                    x = first ? wx : std::min(x, wx);
                    y = first ? wy : std::min(y, wy);
                    b = first ? wb : std::max(b, wb);
                    first = false;
                }
                c.x = x;
                c.y = y;
                c.bottom = b;
            }
            lines.push_back(std::move(c));
        }
        const auto flags = mark_chat_lines(lines, float(page->width));
        std::string kept;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto msgs = system_messages_in(lines[i].text);
            const bool drop = !msgs.empty() || flags[i] || chat_shape_re().is_match(lines[i].text);
            for (auto& m : msgs) result.messages.push_back(std::move(m));
            if (drop) continue;
            if (!kept.empty()) kept += '\n';
            kept += lines[i].text;
        }
        screen = std::move(kept);
    }
    result.text = clean_ocr_text(screen);
    const double limit = 0.75 * double(page->height);
    for (const auto& l : page->lines)
        for (const auto& w : l.words) {
            if (page->height > 0 && w.top >= limit) continue;
            for (char32_t c : utf8_code_points(w.text))
                if (!is_unicode_white_space(c)) ++result.text_amount;
        }
    return result;
}

}  // namespace velkaro::director
