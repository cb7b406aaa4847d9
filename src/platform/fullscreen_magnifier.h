// System-wide magnification of the whole desktop (the Windows Magnification API's
// fullscreen transform). X11 has no such facility: on Linux a stand-in keeps the transforms
// it was asked to set, so the live-zoom logic runs and can be checked; the desktop itself
// is not magnified.
#pragma once

#include <vector>

namespace velkaro::platform {

struct MagTransform {
    float level = 1;
    int x = 0;
    int y = 0;
};

bool mag_initialize();
void mag_uninitialize();
// Sets the transform; false when not initialised.
bool mag_set_fullscreen_transform(float level, int x, int y);
// The transforms set so far (stand-in record, oldest first; at most the last 4096).
std::vector<MagTransform> mag_transforms();
void mag_clear_transforms();

}  // namespace velkaro::platform
