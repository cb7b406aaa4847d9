#include <gtest/gtest.h>

#include "kernel/run_state.h"

namespace velkaro::app {
namespace {

TEST(VfxOverlay, FlagReadsWhatTheOverlaySet) {
    EXPECT_FALSE(is_vfx_overlay_active());
    set_vfx_overlay_active(true);
    EXPECT_TRUE(is_vfx_overlay_active());
    set_vfx_overlay_active(false);
}

}  // namespace
}  // namespace velkaro::app
