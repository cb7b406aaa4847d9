#include <gtest/gtest.h>

#include "input/typed_text.h"

using namespace velkaro::input;

namespace {

TextSnapshot snap(std::uint64_t t, std::string text, bool commit = false, std::optional<std::string> win = "W",
                  std::optional<std::pair<int, int>> pos = std::nullopt) {
    TextSnapshot s;
    s.t = t;
    s.text = std::move(text);
    s.commit = commit;
    s.win = std::move(win);
    if (pos) s.pos = std::pair<std::int32_t, std::int32_t>{pos->first, pos->second};
    return s;
}

std::vector<std::pair<std::string, std::uint64_t>> summary(const std::vector<TypedEvent>& v) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& e : v) out.emplace_back(e.text, e.t);
    return out;
}

using Summary = std::vector<std::pair<std::string, std::uint64_t>>;

}  // namespace

TEST(TypedText, BuildsOneEventPerEnteredText) {
    struct Case {
        const char* name;
        std::vector<TextSnapshot> snaps;
        std::vector<std::uint64_t> clicks;
        Summary want;
    };
    const std::vector<Case> cases = {
        {"typing then click", {snap(0, "h"), snap(200, "he"), snap(400, "hel"), snap(600, "hello")}, {1600},
         {{"hello", 600}}},
        {"typing, no commit", {snap(0, "h"), snap(200, "he"), snap(400, "hel"), snap(600, "hello")}, {}, {{"hello", 600}}},
        {"click at the same time keeps it pending", {snap(100, "abc"), snap(300, "abcdef")}, {100}, {{"abcdef", 300}}},
        {"enter with empty text commits the pending one at enter time", {snap(100, "hi there"), snap(900, "", true)}, {},
         {{"hi there", 900}}},
        {"enter with text and nothing pending", {snap(50, "sent", true)}, {}, {{"sent", 50}}},
        {"blank snapshots are ignored", {snap(10, "keep"), snap(20, "   "), snap(30, "\xE3\x80\x80\xE3\x80\x80")}, {},
         {{"keep", 10}}},
        {"continuation within 60 s merges", {snap(0, "hello", true), snap(30000, "hello world", true)}, {},
         {{"hello world", 30000}}},
        {"a field that keeps what was entered: each Enter stays a line break",
         {snap(0, "cd demo_notes"), snap(800, "cd demo_notes", true), snap(1500, "cd demo_notesls -la"),
          snap(2200, "cd demo_notesls -la", true), snap(3000, "cd demo_notesls -lapwd", true)},
         {},
         {{"cd demo_notes\nls -la\npwd", 3000}}},
        {"a chat box cleared by its Enter starts afresh", {snap(0, "gg"), snap(400, "", true), snap(900, "ggwp", true)},
         {}, {{"ggwp", 900}}},
        {"after 61 s a new event", {snap(0, "hello", true), snap(61000, "hello world", true)}, {},
         {{"hello", 0}, {"hello world", 61000}}},
        {"never shortens", {snap(0, "hello world", true), snap(10000, "hello", true)}, {}, {{"hello world", 0}}},
        {"75 % common subsequence merges", {snap(0, "abcd", true), snap(1000, "abxd", true)}, {}, {{"abxd", 1000}}},
        {"unrelated texts stay apart", {snap(0, "abcd", true), snap(1000, "wxyz", true)}, {},
         {{"abcd", 0}, {"wxyz", 1000}}},
        {"equal times keep input order", {snap(5, "first"), snap(5, "second")}, {}, {{"second", 5}}},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(build_typed_events(c.snaps, c.clicks)), c.want) << c.name;
}

TEST(TypedText, EnterTakesPendingWindowAndPosition) {
    auto pending = snap(100, "  secret-free text ", false, "Chat", std::pair{10, 20});
    pending.app = "chat";
    auto enter = snap(500, "", true, "Other", std::nullopt);
    auto out = build_typed_events({pending, enter}, {});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "secret-free text");
    EXPECT_EQ(out[0].t, 500u);
    EXPECT_EQ(out[0].win, "Chat");
    EXPECT_EQ(out[0].app, "chat");
    EXPECT_EQ(out[0].pos, (std::pair<std::int32_t, std::int32_t>{10, 20}));
}

TEST(TypedText, LengthsCountCharactersNotBytes) {
    std::vector<TypedEvent> events;
    commit_typed_text(events, snap(0, ""), "你好世界", 0);       // 4 characters, 12 bytes
    commit_typed_text(events, snap(0, "", false, "W", std::pair{1, 1}), "你好世", 100);  // shorter: ignored
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "你好世界");
    EXPECT_EQ(events[0].t, 0u);
    EXPECT_FALSE(events[0].pos.has_value());
    EXPECT_EQ(trim_unicode_space("\xC2\xA0 x y\t\xE3\x80\x80"), "x y");
}

namespace {

// A key event as the collector writes it: the key's code (scan-code numbering for letters,
// digits and the editing keys, the virtual-key code for punctuation) and its modifiers.
velkaro::MouseEvent key_event(std::uint64_t t, std::uint32_t code, std::uint8_t mods = 0, const char* type = "keydown") {
    velkaro::MouseEvent e;
    e.t = t;
    e.type = type;
    e.key = code;
    if (mods) e.mods = mods;
    return e;
}

velkaro::MouseEvent other_event(std::uint64_t t, const char* type) {
    velkaro::MouseEvent e;
    e.t = t;
    e.type = type;
    return e;
}

}  // namespace

// A recording made where no text field can be read (the log has keys, no typed events):
// the text is read back from the keys, one event per run, at the run's first key.
TEST(TypedText, RunsReadBackFromTheKeys) {
    constexpr std::uint8_t kShift = 2, kCtrl = 1;
    // h e l l o , space w o r l x Backspace d Enter
    velkaro::MouseLog log = {key_event(1000, 35), key_event(1100, 18), key_event(1200, 38), key_event(1300, 38), key_event(1400, 24),
                             key_event(1500, 188), key_event(1600, 57), key_event(1700, 17), key_event(1800, 24), key_event(1900, 19),
                             key_event(2000, 38), key_event(2100, 45), key_event(2200, 14), key_event(2300, 32), key_event(2400, 28)};
    // Shift gives capitals and the shifted signs; a Ctrl shortcut is no text; a click ends a run.
    for (auto e : {key_event(5000, 42), key_event(5010, 20, kShift), key_event(5100, 23), key_event(5200, 2, kShift), key_event(5300, 46, kCtrl),
                   key_event(5400, 191, kShift)})
        log.push_back(e);
    log.push_back(other_event(5500, "click"));
    // A held Backspace repeats; a long pause ends a run, and so does a password field.
    for (auto e : {key_event(9000, 30), key_event(9100, 48), key_event(9200, 46), key_event(9300, 14), key_event(9400, 14, 0, "keyrep")})
        log.push_back(e);
    log.push_back(key_event(9500, 32));
    log.push_back(key_event(20000, 2));
    log.push_back(key_event(20100, 3));
    log.push_back(other_event(21000, "pwfield"));
    // Keys without a code (a masked log) and a lone Enter give nothing.
    log.push_back(key_event(30000, 0));
    log.push_back(key_event(30100, 28));
    EXPECT_EQ(summary(typed_runs_from_keys(log)),
              (Summary{{"hello, world", 1000}, {"Ti!?", 5010}, {"ad", 9000}, {"12", 20000}}));
}
