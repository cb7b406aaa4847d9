// The World of Warcraft combat-log parser, for the callers outside this folder: it lives
// in wow/, which never includes this folder's headers.
#pragma once

#include "game_parsers/wow/combat_log.h"
