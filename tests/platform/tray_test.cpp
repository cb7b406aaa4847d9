// The tray stand-in: menu checks, choosing items, icon clicks.
#include <gtest/gtest.h>

#include "platform/tray.h"

namespace velkaro::platform {
namespace {

TrayImage image(int w, int h) { return TrayImage{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 255)}; }

std::vector<TrayMenuItem> menu(const std::string& first_text) {
    using K = TrayMenuItem::Kind;
    return {{K::Text, "toggle-record", first_text, true}, {K::Separator, "", "", true},
            {K::Text, "show", "Open settings", true},     {K::Separator, "", "", true},
            {K::Text, "quit", "Quit", true},              {K::Separator, "", "", true},
            {K::Text, "spacer", " ", false},              {K::Separator, "", "", true}};
}

TEST(TrayStandIn, MenuItemsAreChosenLikeAUserWould) {
    std::vector<std::string> chosen;
    std::vector<TrayIconEvent> clicks;
    auto tray = Tray::create({"main-tray", "Velkaro Pro", image(16, 16), menu("Start recording")},
                             [&](const std::string& id) { chosen.push_back(id); },
                             [&](TrayIconEvent e) { clicks.push_back(e); });
    ASSERT_TRUE(tray) << tray.error().message;
    EXPECT_EQ((*tray)->id(), "main-tray");
    EXPECT_EQ((*tray)->tooltip(), "Velkaro Pro");
    EXPECT_TRUE((*tray)->choose_item("quit"));
    EXPECT_TRUE((*tray)->choose_item("toggle-record"));
    EXPECT_FALSE((*tray)->choose_item("spacer"));  // disabled
    EXPECT_FALSE((*tray)->choose_item(""));        // separators cannot be chosen
    EXPECT_FALSE((*tray)->choose_item("nope"));
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "toggle-record"}));
    (*tray)->click_icon(TrayIconEvent::LeftClick);
    EXPECT_EQ(clicks, (std::vector<TrayIconEvent>{TrayIconEvent::LeftClick}));

    ASSERT_TRUE((*tray)->set_menu(menu("Stop recording")));
    EXPECT_EQ((*tray)->menu()[0].text, "Stop recording");
    EXPECT_EQ((*tray)->menu().size(), 8u);
}

TEST(TrayStandIn, BadImagesAndMenusAreRefused) {
    auto bad_size = Tray::create({"t", "", TrayImage{16, 16, std::vector<std::uint8_t>(10)}, {}}, {});
    ASSERT_FALSE(bad_size);
    EXPECT_NE(bad_size.error().message.find("16x16"), std::string::npos);
    EXPECT_FALSE(Tray::create({"t", "", image(0, 0), {}}, {}));

    auto dup = menu("x");
    dup[2].id = "quit";
    EXPECT_FALSE(Tray::create({"t", "", image(1, 1), dup}, {}));
    auto tray = Tray::create({"t", "", image(1, 1), menu("x")}, {});
    ASSERT_TRUE(tray);
    auto no_id = menu("x");
    no_id[0].id.clear();
    EXPECT_FALSE((*tray)->set_menu(no_id));
    EXPECT_EQ((*tray)->menu()[0].id, "toggle-record");  // the old menu stays
}

}  // namespace
}  // namespace velkaro::platform
