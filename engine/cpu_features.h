// What the processor offers beyond the build's baseline, found once when the
// library is loaded: code for AVX2 is built with a target attribute and is
// taken only where kCpuHasAvx2 says so.
#pragma once

#include "engine/block_scan.h"

namespace quarl {

#if QUARL_SCAN_AVX2
inline bool detectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

inline const bool kCpuHasAvx2 = detectAvx2();
#endif

}  // namespace quarl
