// Quest counters read from tracker texts: candidates with repaired digits and their series
// over the samples.
#include "director/prepare/counters.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "director/prompt_parts/prompt_parts.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// A letter or a bar read where a digit stands beside a slash.
VK_PLAIN_PATTERN(kDigitRepair, R"(([0-9OoIl|i])(\s*/\s*)([0-9OoIl|i]))");
VK_PLAIN_PATTERN(kCounter, R"(([^0-9\n]{0,20}?)\s?([0-9]{1,2})\s*/\s*([0-9]{1,2})([^0-9\n]{0,28}))");
VK_PLAIN_PATTERN(kSeparator, R"([\s:：,，、|·>》\]】\)）\[【\(（-]+)");
VK_PLAIN_PATTERN(kColumnGap, R"(  +)");
VK_PLAIN_PATTERN(kTrailingDash, R"([-–—]\s*$)");
// The durability readout of equipment, beside "durab" and "abilit".
VK_PROTECTED_TEXT(kDurabilityNeedle, "耐久");

constexpr std::string_view kCompletionWords[] = {"used",     "done",     "slain",    "found",    "saved",
                                                 "killed",   "looted",   "rescued",  "gathered", "defeated",
                                                 "obtained", "recovered", "collected", "completed", "destroyed"};

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

char map_look_alike(std::string_view c) {
    if (c == "I" || c == "i" || c == "l" || c == "|") return '1';
    if (c == "O" || c == "o") return '0';
    return c.empty() ? '?' : c[0];
}

std::string repair_digits(std::string_view text) {
    std::string out;
    std::size_t from = 0;
    for (const auto& m : kDigitRepair.get().find_all(text)) {
        out.append(text.substr(from, m.start - from));
        const std::string_view a = *m.group(1), s = *m.group(2), b = *m.group(3);
        const bool a_digit = a.size() == 1 && a[0] >= '0' && a[0] <= '9';
        const bool b_digit = b.size() == 1 && b[0] >= '0' && b[0] <= '9';
        if (!a_digit && !b_digit) {
            out.append(m.text());
        } else {
            out += map_look_alike(a);
            out.append(s);
            out += map_look_alike(b);
        }
        from = m.end;
    }
    out.append(text.substr(from));
    return out;
}

// Pieces of `text` between the matches of `re`.
std::vector<std::string_view> split_at(const Regex& re, std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (const auto& m : re.find_all(text)) {
        out.push_back(text.substr(from, m.start - from));
        from = m.end;
    }
    out.push_back(text.substr(from));
    return out;
}

bool has_letter(std::string_view text) {
    for (char32_t c : utf8_code_points(text))
        if (is_counter_letter(c)) return true;
    return false;
}

std::string last_chars(std::string_view text, std::size_t n) {
    auto cps = utf8_code_points(text);
    if (cps.size() <= n) return std::string(text);
    return utf8_from_code_points(std::span<const char32_t>(cps).subspan(cps.size() - n));
}

// The slash test of a guard: a slash at i passes only between two digits (spaces allowed).
bool slash_between_digits(const std::vector<char32_t>& c, std::size_t i) {
    std::size_t l = i;
    while (l > 0 && c[l - 1] == U' ') --l;
    if (l == 0 || !is_ascii_digit(c[l - 1])) return false;
    std::size_t r = i + 1;
    while (r < c.size() && c[r] == U' ') ++r;
    return r < c.size() && is_ascii_digit(c[r]);
}
bool is_slash(char32_t c) { return c == U'/' || c == U'\uFF0F'; }

bool guard_before(const std::vector<char32_t>& c, std::size_t p) {
    const std::size_t lo = p >= 12 ? p - 12 : 0;
    for (std::size_t i = p; i-- > lo;) {
        if (c[i] == U'\n') return true;
        if (is_slash(c[i]) && !slash_between_digits(c, i)) return false;
    }
    return true;
}
bool guard_after(const std::vector<char32_t>& c, std::size_t q) {
    const std::size_t hi = std::min(q + 12, c.size());
    for (std::size_t i = q; i < hi; ++i) {
        if (c[i] == U'\n') return true;
        if (is_slash(c[i]) && !slash_between_digits(c, i)) return false;
    }
    return true;
}

std::string prefix_words(std::string_view group1) {
    std::string_view last;
    for (auto piece : split_at(kColumnGap.get(), group1))
        if (!piece.empty()) last = piece;
    std::vector<std::string_view> pieces;
    for (auto piece : split_at(kSeparator.get(), last))
        if (!piece.empty()) pieces.push_back(piece);
    if (pieces.size() > 4) pieces.erase(pieces.begin(), pieces.end() - 4);
    return std::string(trim_unicode_white(join_texts(pieces, " ")));
}

std::string suffix_words(std::string_view group4) {
    std::vector<std::string_view> pieces;
    for (auto piece : split_at(kSeparator.get(), group4))
        if (!piece.empty()) pieces.push_back(piece);
    const std::string joined = join_texts(pieces, " ");
    auto words = split_words(joined);
    while (!words.empty()) {
        std::string low;
        for (char ch : ascii_lower(words.back()))
            if (ch >= 'a' && ch <= 'z') low += ch;
        if (std::ranges::find(kCompletionWords, std::string_view(low)) == std::end(kCompletionWords)) break;
        words.pop_back();
    }
    if (words.size() > 4) words.resize(4);
    return std::string(trim_unicode_white(join_texts(words, " ")));
}

std::size_t label_weight(std::string_view label) {
    std::string kept;
    for (char32_t c : utf8_code_points(label))
        if (is_counter_letter(c) || c == U' ') append_utf8(kept, c);
    return utf8_code_points(trim_unicode_white(kept)).size();
}

bool is_plain_ascii(std::string_view s) {
    return std::ranges::all_of(s, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// Checklist groups of one sample: runs of target-1 candidates that belong together.
std::vector<std::vector<CounterCandidate>> group_checklist_lines(const std::vector<CounterCandidate>& cands) {
    std::vector<std::vector<CounterCandidate>> groups;
    for (const auto& c : cands) {
        bool join_last = false;
        if (c.total == 1 && !groups.empty()) {
            const auto& d = groups.back().back();
            if (d.total == 1 && (c.cur != 0 || d.cur != 0 || longest_common_run(letter_key(d.label), letter_key(c.label)) >= 3))
                join_last = true;
        }
        if (join_last) groups.back().push_back(c);
        else groups.push_back({c});
    }
    return groups;
}

const CounterCandidate& most_lettered_candidate(const std::vector<CounterCandidate>& group) {
    const CounterCandidate* best = &group.front();
    std::size_t best_n = 0;
    bool first = true;
    for (const auto& c : group) {
        std::size_t n = 0;
        for (char32_t ch : utf8_code_points(c.label)) n += is_counter_letter(ch) ? 1 : 0;
        if (first || n >= best_n) {
            best = &c;
            best_n = n;
            first = false;
        }
    }
    return *best;
}

struct ChecklistKeys {
    std::vector<std::string> known;
    std::optional<std::pair<double, std::string>> previous;

    std::string assign(const std::vector<CounterCandidate>& group, double t) {
        std::vector<std::string> keys;
        for (const auto& c : group) keys.push_back(letter_key(c.label));
        for (const auto& k : known)
            for (const auto& g : keys)
                if (utf8_code_points(g).size() >= 3 && longest_common_run(k, g) >= 3) return k;
        if (previous && t - previous->first <= 5.0) return previous->second;
        std::string k = letter_key(most_lettered_candidate(group).label);
        known.push_back(k);
        return k;
    }
};

bool is_target_one_group(const std::vector<CounterCandidate>& g) { return g.front().total == 1; }

}  // namespace

bool is_counter_letter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0x4E00 && c <= 0x9FFF);
}

std::string letter_key(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_code_points(unicode_lower(text)))
        if (is_counter_letter(c)) append_utf8(out, c);
    return out;
}

std::size_t longest_common_run(std::string_view a, std::string_view b) {
    const auto x = utf8_code_points(a), y = utf8_code_points(b);
    if (x.empty() || y.empty()) return 0;
    std::vector<std::size_t> prev(y.size() + 1, 0), cur(y.size() + 1, 0);
    std::size_t best = 0;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        for (std::size_t j = 1; j <= y.size(); ++j) {
            cur[j] = x[i - 1] == y[j - 1] ? prev[j - 1] + 1 : 0;
            best = std::max(best, cur[j]);
        }
        std::swap(prev, cur);
    }
    return best;
}

bool is_digit_dropout(std::uint32_t value, std::uint32_t n) {
    const std::string v = std::to_string(value), d = std::to_string(n);
    if (v.size() >= d.size()) return false;
    std::size_t j = 0;
    for (char ch : d)
        if (j < v.size() && ch == v[j]) ++j;
    return j == v.size();
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto w : split_unicode_white(text))
        if (!w.empty()) out.push_back(w);
    return out;
}

std::vector<CounterCandidate> read_counter_candidates(std::string_view text) {
    const std::string repaired = repair_digits(text);
    // Byte offset -> character index over the repaired text.
    std::vector<char32_t> chars;
    std::vector<std::size_t> index_of(repaired.size() + 1, 0);
    for (std::size_t i = 0; i < repaired.size();) {
        char32_t c = 0;
        const std::size_t n = decode_utf8_scalar(repaired, i, c);
        for (std::size_t k = 0; k < n; ++k) index_of[i + k] = chars.size();
        chars.push_back(c);
        i += n;
    }
    index_of[repaired.size()] = chars.size();

    std::vector<CounterCandidate> out;
    for (const auto& m : kCounter.get().find_all(repaired)) {
        const std::string_view g1 = m.group(1).value_or(""), g2 = *m.group(2), g3 = *m.group(3),
                               g4 = m.group(4).value_or("");
        const std::size_t p = index_of[static_cast<std::size_t>(g2.data() - repaired.data())];
        const std::size_t q = index_of[static_cast<std::size_t>(g3.data() + g3.size() - repaired.data())];
        if (!guard_before(chars, p) || !guard_after(chars, q)) continue;
        const auto cur = static_cast<std::uint32_t>(std::stoul(std::string(g2)));
        const auto total = static_cast<std::uint32_t>(std::stoul(std::string(g3)));
        if (total < 1 || total > 20 || cur > total) continue;
        const std::string prefix = prefix_words(g1);
        const std::string suffix = suffix_words(g4);
        std::string label;
        if (kTrailingDash.get().is_match(g1) && utf8_code_points(suffix).size() >= 3) {
            label = first_chars(suffix, 16);
        } else {
            label = last_chars(has_letter(prefix) ? prefix : suffix, 16);
        }
        if (label.empty() || !has_letter(label)) continue;
        std::size_t solid = 0;
        for (char32_t c : utf8_code_points(label))
            if (!is_unicode_white_space(c) && c != U'-' && c != U'一') ++solid;
        if (solid < 2) continue;
        const std::string key = letter_key(label);
        if (key.find("durab") != std::string::npos || key.find("abilit") != std::string::npos ||
            key.find(kDurabilityNeedle.get()) != std::string::npos)
            continue;
        out.push_back({std::move(label), cur, total, false});
    }
    return out;
}

std::vector<CounterTick> read_tracker_counters(const std::vector<Scene>& samples) {
    std::vector<const Scene*> kept;
    for (const auto& s : samples)
        if (std::isfinite(s.t) && s.text && !s.text->empty()) kept.push_back(&s);
    std::ranges::stable_sort(kept, [](const Scene* a, const Scene* b) { return a->t < b->t; });

    std::vector<std::vector<std::vector<CounterCandidate>>> groups_per_sample;
    groups_per_sample.reserve(kept.size());
    for (const Scene* s : kept) groups_per_sample.push_back(group_checklist_lines(read_counter_candidates(*s->text)));

    // First pass: the group sizes of each checklist.
    std::map<std::string, std::map<std::uint32_t, std::uint32_t>> histogram;
    {
        ChecklistKeys keys;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            std::size_t target_one = 0;
            std::string last_key;
            for (const auto& g : groups_per_sample[i]) {
                if (!is_target_one_group(g)) continue;
                last_key = keys.assign(g, kept[i]->t);
                ++histogram[last_key][static_cast<std::uint32_t>(g.size())];
                ++target_one;
            }
            if (target_one == 1) keys.previous = std::pair{kept[i]->t, last_key};
            else keys.previous.reset();
        }
    }
    std::map<std::string, std::uint32_t> expected;
    for (const auto& [key, sizes] : histogram) {
        std::optional<std::uint32_t> frequent;
        for (const auto& [size, count] : sizes)
            if (count >= 3) frequent = size;  // ascending sizes: the largest wins
        if (!frequent) {
            std::uint32_t best_count = 0;
            for (const auto& [size, count] : sizes)
                if (count >= best_count) {
                    best_count = count;
                    frequent = size;
                }
        }
        expected[key] = *frequent;
    }

    struct LastState {
        std::uint32_t cur;
        double t;
    };
    std::unordered_map<std::string, std::uint32_t> generation;
    std::unordered_map<std::string, LastState> last_state;
    std::unordered_map<std::string, std::string> last_reading;
    std::unordered_map<std::string, std::string> best_label;
    std::vector<CounterTick> ticks;

    ChecklistKeys keys;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Scene& s = *kept[i];
        const double t = s.t;
        const bool from_tracker = s.src && *s.src == "tracker";
        std::vector<CounterCandidate> items;
        std::size_t target_one = 0;
        std::string last_key;
        for (const auto& g : groups_per_sample[i]) {
            if (!is_target_one_group(g)) {
                items.insert(items.end(), g.begin(), g.end());
                continue;
            }
            last_key = keys.assign(g, t);
            ++target_one;
            const std::uint32_t e = expected[last_key];
            if (e >= 2) {
                std::uint32_t done = 0;
                for (const auto& c : g) done += c.cur >= c.total ? 1 : 0;
                items.push_back({most_lettered_candidate(g).label, std::min(e, done), e, true});
            } else {
                items.insert(items.end(), g.begin(), g.end());
            }
        }
        if (target_one == 1) keys.previous = std::pair{t, last_key};
        else keys.previous.reset();

        for (const auto& item : items) {
            const std::string base = "T" + std::to_string(item.total);
            auto key_of = [&] { return base + "#" + std::to_string(generation[base]); };
            std::string key = key_of();
            const auto st = last_state.find(key);
            if (item.checklist && st != last_state.end() && st->second.cur > item.cur) continue;
            if (st != last_state.end() && best_label.contains(key)) {
                const std::uint32_t sv = st->second.cur;
                if (item.cur < sv && sv < item.total) {
                    bool dropout = false;
                    for (std::uint32_t n = sv; n <= item.total && !dropout; ++n) dropout = is_digit_dropout(item.cur, n);
                    if (dropout) {
                        const std::string a = letter_key(best_label[key]), b = letter_key(item.label);
                        const std::size_t need = is_plain_ascii(a) && is_plain_ascii(b) ? 3 : 2;
                        if (longest_common_run(a, b) >= need) continue;
                    }
                }
            }
            if (st != last_state.end() && st->second.cur > item.cur && t - st->second.t >= 3.0) {
                ++generation[base];
                key = key_of();
            }
            const auto st2 = last_state.find(key);
            if (st2 != last_state.end() && st2->second.cur > item.cur && t - st2->second.t < 3.0) continue;
            const std::string reading = std::to_string(item.cur) + "/" + std::to_string(item.total);
            if (auto lr = last_reading.find(key); lr != last_reading.end() && lr->second == reading) continue;
            last_reading[key] = reading;
            last_state[key] = {item.cur, t};
            if (auto bl = best_label.find(key); bl == best_label.end() || label_weight(bl->second) < label_weight(item.label))
                best_label[key] = item.label;
            ticks.push_back({key, item.label, item.cur, item.total, std::round(t * 10.0) / 10.0, from_tracker});
        }
    }

    std::unordered_map<std::string, bool> keep_key;
    for (const auto& tick : ticks) keep_key[tick.key] = keep_key[tick.key] || tick.cur < tick.total || tick.from_tracker;
    std::vector<CounterTick> out;
    for (auto& tick : ticks) {
        if (!keep_key[tick.key]) continue;
        tick.label = best_label[tick.key];
        out.push_back(std::move(tick));
    }
    return out;
}

}  // namespace velkaro::director
