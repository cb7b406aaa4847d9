#include "feat/ab/two.h"
#include "low/a.h"

int main() { return two() + low_value(); }
