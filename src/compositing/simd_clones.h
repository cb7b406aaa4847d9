// Pixel loops built for several instruction sets, the best one picked as the program
// loads. ThreadSanitizer cannot run that choice so early (its runtime starts after it), so
// a build with it keeps the one portable version.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VELKARO_SIMD_CLONES
#else
#define VELKARO_SIMD_CLONES [[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]]
#endif
