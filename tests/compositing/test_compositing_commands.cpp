#include <gtest/gtest.h>

#include "compositing/compositing_commands.h"
#include "kernel/commands.h"

namespace velkaro::compositing {
namespace {

TEST(CompositingCommands, RegisterOnce) {
    ASSERT_TRUE(register_compositing_commands());
    EXPECT_TRUE(app::is_command_registered("spotlight_track"));
    EXPECT_TRUE(app::is_command_registered("is_vfx_overlay_active"));
    EXPECT_FALSE(register_compositing_commands());  // a name registered twice is refused
}

}  // namespace
}  // namespace velkaro::compositing
