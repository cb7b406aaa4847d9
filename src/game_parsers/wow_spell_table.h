// The built-in WoW spell table, for the callers outside this folder: it lives in wow/,
// which never includes this folder's headers.
#pragma once

#include "game_parsers/wow/spell_table.h"
