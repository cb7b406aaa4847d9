#pragma once

#include "low/a.h"

int one();
