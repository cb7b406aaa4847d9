// A subfolder of the high module that includes its parent folder.
#pragma once
#include "high/b.h"
#include "low/a.h"
