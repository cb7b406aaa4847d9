// The workshop module's IPC commands: manifests made from a scheme's names and checked,
// the store commands (the workshop is not available in this build), and the
// animation-effect package and style packs where built.
#pragma once

#include "util/result.h"

namespace velkaro::workshop {

Result<void> register_workshop_commands();

}  // namespace velkaro::workshop
