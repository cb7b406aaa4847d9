// The enciphered director prompt pack, generated at build time from
// prompt_pack/director_pack.json.
#pragma once

#include "util/obf.h"

namespace velkaro::settings::pack_data {
extern const ProtectedLiteral kDirectorPack;
}  // namespace velkaro::settings::pack_data
