// Processor facts the thread counts of encoders and recognisers use.
#pragma once

namespace velkaro::platform {

// Physical processor cores this process may run on (at least 1): hyper-threads of one
// core count once. Read once per process.
unsigned physical_core_count();

// Whether the processor runs AVX2 instructions (the vector paths of the compositing).
// Read once per process.
bool has_avx2();

}  // namespace velkaro::platform
