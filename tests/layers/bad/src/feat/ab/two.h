#pragma once

#include "feat/a/one.h"

int two();
