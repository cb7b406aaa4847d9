// Processor facts the thread counts of encoders and recognisers use.
#pragma once

namespace velkaro::platform {

// Physical processor cores this process may run on (at least 1): hyper-threads of one
// core count once. Read once per process.
unsigned physical_core_count();

}  // namespace velkaro::platform
