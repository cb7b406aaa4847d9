#include "feat/ab/two.h"

#include <cstdio>

#include "two_detail.h"
#include "low/a.h"

int two() { return one() + two_detail(); }
