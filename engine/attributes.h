// The attributes that steer the compiler on hot and cold paths, spelled once
// for the engines and the module (gcc and clang).
#pragma once

// A rare path (an error, a growth, a fallback): out of line, so that the
// common case reads straight through, and laid out away from the hot code.
#define QUARL_COLD [[gnu::cold, gnu::noinline]]

// The other hints are single attributes, written as they stand:
//   [[gnu::noinline]]       a step kept out of its caller (a rare but not
//                           failing path, or one that would swell a loop);
//   [[gnu::always_inline]]  a small step that must be inlined in the loop;
//   [[likely]], [[unlikely]] on the branch they mark. gcc 9 and clang 12
//                           take them in C++17 without a warning.
