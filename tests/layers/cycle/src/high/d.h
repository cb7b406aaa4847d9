// Part of the high module that its own subfolder includes back.
#pragma once
#include "high/sub/c.h"
