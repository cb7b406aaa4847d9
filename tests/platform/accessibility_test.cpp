// The accessibility service under a private X server and session bus: the element under
// a point and the focused field of a real GTK window, and a password field's text never
// read.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/accessibility.h"
#include "platform/process.h"
#include "first_line.h"
#include "private_bus.h"
#include "private_x.h"
#include "util/json.h"

namespace velkaro::platform {
namespace {

using namespace std::chrono_literals;

TEST(Accessibility, ElementsUnderPointsAndTheFocusedFieldOfARealWindow) {
    test_support::PrivateX x;
    ASSERT_TRUE(x.start("1024x768x24"));
    test_support::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    ::setenv("DISPLAY", x.display.c_str(), 1);
    ASSERT_TRUE(accessibility_available());

    Command cmd(VELKARO_A11Y_WINDOW, {});
    cmd.env = {{"GTK_A11Y", std::nullopt}, {"NO_AT_BRIDGE", std::nullopt}};
    cmd.stdout_mode = Stdio::Pipe;
    auto child = spawn(cmd);
    ASSERT_TRUE(child);
    auto out = child->take_stdout();
    const std::string line = test_support::read_first_line(out.get(), 30s);
    auto where = parse_json(line);
    ASSERT_TRUE(where) << line;

    // The window's accessible tree comes up shortly after the window (the registry it is
    // asked through is started by the bus at the first question, slowly on a busy machine).
    std::optional<AccessibleElement> button;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        button = accessible_element_at((*where)["button"][0].get<int>(), (*where)["button"][1].get<int>());
        if (button && button->name == "Record Now") break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(button);
    EXPECT_EQ(button->name, "Record Now");
    EXPECT_EQ(button->role, "push button");
    EXPECT_EQ(button->window, "A11y Target");
    EXPECT_EQ(button->pid, child->pid());
    EXPECT_GT(button->bounds[2], 0);

    auto secret = accessible_element_at((*where)["secret"][0].get<int>(), (*where)["secret"][1].get<int>());
    ASSERT_TRUE(secret);
    EXPECT_TRUE(secret->password);
    EXPECT_FALSE(secret->text) << "a password field's text is never read";

    // The focus reaches the service a moment after the tree does on a busy machine.
    std::optional<AccessibleElement> focused;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        focused = focused_accessible_element(true);
        if (focused && focused->text) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(focused);
    EXPECT_FALSE(focused->password);
    EXPECT_EQ(focused->text.value_or(""), "hello world");

    EXPECT_FALSE(accessible_element_at(1000, 700)) << "nothing there";
    child->kill_group();
    (void)child->wait_for(5s);
}

}  // namespace
}  // namespace velkaro::platform
