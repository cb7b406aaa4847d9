#pragma once

#include "high/b.h"

int low_value();
