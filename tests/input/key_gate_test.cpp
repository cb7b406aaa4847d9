// The key gate: which key-downs go out to the pages and the feed as the focused field is
// a password field or not, when the keys wait for the answer while the focus moves, and
// the focus box the input log's next key gets from the same answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "input/key_gate.h"

namespace velkaro::input {
namespace {

using namespace std::chrono_literals;

// The accessibility service as the test plays it: answers "password field" or not, and
// can be held in the middle of an answer while more keys come.
struct ScriptedService {
    std::mutex mu;
    std::condition_variable cv;
    bool password = false;
    bool held = false;
    bool answering = false;
    std::optional<platform::TextCaret> caret;

    std::optional<platform::FocusedField> answer() {
        std::unique_lock lock(mu);
        answering = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !held; });
        answering = false;
        return platform::FocusedField{password, caret};
    }
    void set(bool pw) {
        std::lock_guard lock(mu);
        password = pw;
    }
    void hold() {
        std::lock_guard lock(mu);
        held = true;
    }
    void wait_answering() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return answering; });
    }
    void release(bool pw) {
        {
            std::lock_guard lock(mu);
            password = pw;
            held = false;
        }
        cv.notify_all();
    }
};

Json key(std::uint32_t code) { return Json{{"keycode", code}, {"modifiers", Json::array()}}; }

TEST(KeyGate, KeysOfPasswordFieldsStayBackAsTheFocusMoves) {
    // Steps: "a0"/"a1" the field now is not/is a password field; "k<code>" a key; "c" a
    // click; "h" the next answer waits; "w" until the gate is asking; "r0"/"r1" the waiting
    // answer comes (not/a password field); "d" every key decided.
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        std::vector<std::uint32_t> out;
        std::size_t max_waiting = 64;
    };
    const Case cases[] = {
        {"typing in a plain field", {"a0", "k30", "k48", "k46", "d"}, {30, 48, 46}},
        {"typing in a password field", {"a1", "k35", "k22", "k49", "d"}, {}},
        {"a Tab into a password field", {"a0", "k30", "d", "a1", "k15", "d", "k35", "d"}, {30}},
        // The answers for the keys still waiting come once Tab has moved on: they describe
        // the next field, and the last answer read in the keys' own field said password.
        {"keys waiting as a Tab leaves a password field",
         {"a1", "k25", "d", "h", "k35", "w", "k36", "k15", "k45", "r0", "d"},
         {45}},
        {"keys waiting as a click leaves a password field", {"a1", "k25", "d", "h", "k35", "w", "k36", "c", "k45", "r0", "d"}, {45}},
        {"a Tab out of a plain field", {"a0", "k30", "d", "k15", "d", "a1", "k35", "d"}, {30, 15}},
        {"keys of a field no answer was read in", {"a0", "k30", "d", "h", "c", "k35", "w", "k36", "c", "k45", "r0", "d"}, {30, 45}},
        {"a click into a password field while a key waits", {"a0", "k30", "d", "h", "k48", "w", "c", "k35", "r1", "d"}, {30}},
        {"a full queue loses its oldest key", {"a0", "h", "k30", "w", "k31", "k32", "k33", "r0", "d"}, {30, 32, 33}, 2},
    };
    for (const auto& c : cases) {
        ScriptedService service;
        std::mutex out_mu;
        std::vector<std::uint32_t> out;
        KeyGate gate([&] { return service.answer(); },
                     [&](const Json& k) {
                         std::lock_guard lock(out_mu);
                         out.push_back(k["keycode"].get<std::uint32_t>());
                     },
                     c.max_waiting);
        EXPECT_TRUE(gate.can_tell());
        for (const auto& s : c.steps) {
            switch (s[0]) {
                case 'a': service.set(s[1] == '1'); break;
                case 'k': {
                    const auto code = static_cast<std::uint32_t>(std::stoul(s.substr(1)));
                    (void)gate.key_down(key(code), code, false);
                    break;
                }
                case 'c': gate.focus_may_move(); break;
                case 'h': service.hold(); break;
                case 'w': service.wait_answering(); break;
                case 'r': service.release(s[1] == '1'); break;
                case 'd': gate.drain(); break;
            }
        }
        std::lock_guard lock(out_mu);
        EXPECT_EQ(out, c.out) << c.what;
    }
}

TEST(KeyGate, WithoutAServiceKeysGoOutAtOnce) {
    std::vector<std::uint32_t> out;
    KeyGate gate({}, [&](const Json& k) { out.push_back(k["keycode"].get<std::uint32_t>()); });
    EXPECT_FALSE(gate.can_tell());
    EXPECT_FALSE(gate.key_down(key(30), 30, true));
    EXPECT_EQ(out, std::vector<std::uint32_t>{30}) << "delivered before key_down returns";
}

TEST(KeyGate, TheNextKeyCarriesTheCaretOfTheAnswerBefore) {
    ScriptedService service;
    service.caret = platform::TextCaret{{400, 300, 1, 18}, {200, 290, 600, 38}};
    int delivered = 0;
    KeyGate gate([&] { return service.answer(); }, [&](const Json&) { ++delivered; });
    EXPECT_FALSE(gate.key_down(std::nullopt, 30, true)) << "the first key has no answer before it";
    gate.drain();
    EXPECT_EQ(gate.key_down(std::nullopt, 48, true), typing_focus_box({400, 300, 1, 18}, {200, 290, 600, 38}));
    EXPECT_FALSE(gate.key_down(std::nullopt, 46, false)) << "a key outside a recording asks for no box";
    gate.drain();
    EXPECT_EQ(delivered, 0) << "keys nobody hears are not sent";
}

}  // namespace
}  // namespace velkaro::input
