// The desktop's DPI (96 = 100 % scaling), used to tell logical from physical pixel
// coordinates in an input log.
//
// On Linux the value comes from the X server: the "Xft.dpi" resource when it is set
// (the scaling desktops and toolkits apply), else the pixel density of the primary
// output (or of the screen) from the physical size XRandR reports, taken down to a
// 25 % scaling step (a multiple of 24, at least 96), else 96.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro::platform {

struct DisplayDpi {
    std::uint32_t dpi = 96;
    std::string source = "default";  // "Xft.dpi", "xrandr-output", "xrandr-screen" or "default"
};

// The DPI of the display named `display_name` ($DISPLAY when empty). Never fails: 96
// when no display can be opened or it reports nothing usable.
DisplayDpi system_dpi(std::string_view display_name = {});

// The "Xft.dpi" value of a resource-manager text (the RESOURCE_MANAGER property), when
// it holds a positive finite number.
std::optional<double> xft_dpi_from_resources(std::string_view resources);

}  // namespace velkaro::platform
