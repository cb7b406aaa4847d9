#pragma once

#include "low/a.h"
#include "feat/ab/two_detail.h"

int one();
