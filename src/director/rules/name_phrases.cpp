// Multi-word names in the narration matched to the way the screen writes them.
#include "director/rules/name_phrases.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kRepairHead, "[names] spelled as the screen shows: ");
VK_PROTECTED_TEXT(kRepairTail, " fix");

bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'';
}
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }
bool is_name_connector(std::string_view w) { return w == "the" || w == "for" || w == "and" || w == "of" || w == "to"; }

std::string phrase_of_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k < to; ++k) {
        if (k > from) out += ' ';
        out.append(words[k]);
    }
    return out;
}

std::size_t word_count(std::string_view phrase) { return static_cast<std::size_t>(std::ranges::count(phrase, ' ')) + 1; }

void replace_phrase(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos);
        out.append(to);
    }
    out.append(s, pos);
    s = std::move(out);
}

}  // namespace

std::vector<std::string_view> split_ascii_words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !is_word_char(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && is_word_char(text[j])) ++j;
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

bool is_name_word(std::string_view word) {
    if (word.empty() || !is_capital(word[0])) return false;
    std::size_t letters = 0;
    for (char c : word) letters += ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? 1 : 0;
    return letters >= 2;
}

std::size_t char_edit_distance(std::u32string_view a, std::u32string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    const auto x = utf8_code_points(a);
    const auto y = utf8_code_points(b);
    return char_edit_distance(std::u32string_view(x.data(), x.size()), std::u32string_view(y.data(), y.size()));
}

std::vector<PhraseTally> tally_scene_name_phrases(const std::vector<VisibleScene>& scenes) {
    std::vector<PhraseTally> tally;
    std::unordered_map<std::string, std::size_t> index;
    std::unordered_set<std::string> seen_here;
    for (const auto& sc : scenes) {
        if (!sc.text) continue;
        const auto words = split_ascii_words(*sc.text);
        seen_here.clear();
        std::size_t i = 0;
        while (i < words.size()) {
            if (!is_name_word(words[i])) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < words.size() && (is_name_word(words[j]) || is_name_connector(words[j]))) ++j;
            for (std::size_t k = i; k < j; ++k)
                for (std::size_t m = k + 2; m <= std::min(k + 4, j); ++m) {
                    std::string phrase = phrase_of_words(words, k, m);
                    if (!seen_here.insert(phrase).second) continue;
                    auto [it, fresh] = index.try_emplace(std::move(phrase), tally.size());
                    if (fresh)
                        tally.push_back({it->first, 1});
                    else
                        ++tally[it->second].scene_count;
                }
            i = j;
        }
    }
    return tally;
}

void repair_name_phrases(const std::vector<VisibleScene>& scenes, std::vector<DirSeg>& segs,
                         std::vector<std::string>& log) {
    const auto tally = tally_scene_name_phrases(scenes);
    if (tally.empty()) return;
    std::unordered_map<std::string_view, std::size_t> count_of;
    // Candidates (three scenes or more) by word count, in tally order.
    std::vector<std::vector<const PhraseTally*>> by_words(5);
    for (const auto& e : tally) {
        count_of.emplace(e.text, e.scene_count);
        if (e.scene_count >= 3) by_words[word_count(e.text)].push_back(&e);
    }
    std::size_t total = 0;
    for (auto& seg : segs) {
        const auto words = split_ascii_words(seg.narration);
        std::vector<std::string> phrases;
        for (std::size_t i = 0; i < words.size();) {
            std::size_t j = i;
            while (j < words.size() && is_capital(words[j][0])) ++j;
            if (j - i >= 2) phrases.push_back(phrase_of_words(words, i, j));
            i = j > i ? j : i + 1;
        }
        if (phrases.empty()) continue;
        std::string work = seg.narration;
        std::size_t changed = 0;
        for (const auto& p : phrases) {
            if (auto it = count_of.find(p); it != count_of.end() && it->second >= 2) continue;
            const std::size_t n = word_count(p);
            if (n >= by_words.size()) continue;
            const std::size_t plen = utf8_code_points(p).size();
            const PhraseTally* best = nullptr;
            for (const PhraseTally* e : by_words[n]) {
                if (e->text == p) continue;
                const std::size_t elen = e->text.size();  // names are ASCII
                if ((elen > plen ? elen - plen : plen - elen) > 2) continue;
                if (best && e->scene_count < best->scene_count) continue;
                if (edit_distance(e->text, p) <= 2) best = e;
            }
            if (!best || work.find(p) == std::string::npos) continue;
            replace_phrase(work, p, best->text);
            ++changed;
        }
        if (changed == 0) continue;
        seg.narration = std::move(work);
        total += changed;
    }
    if (total == 0) return;
    std::string line(kRepairHead.get());
    line += std::to_string(total);
    line += kRepairTail.get();
    log.push_back(std::move(line));
}

}  // namespace velkaro::director
