// The deepest nesting of arrays and objects, one limit for both engines and
// the module.
#pragma once

#include <cstdint>

namespace quarl {

// Arrays and objects open at once: the decoder's fixed limit and the
// encoder's default maxDepth. The module keeps walk state for the levels up
// to it.
constexpr int32_t kMaxDepth = 1024;

}  // namespace quarl
