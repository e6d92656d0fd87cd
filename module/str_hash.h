// The hash of a str, as the interpreter computes it, for the keys a decode
// makes: a dict hashes every new key it is given, and for the short keys of
// small documents the interpreter's way there (four calls deep, then a
// byte-by-byte tail) costs about as much again as the hash itself. A key
// whose hash is stored already is inserted without that call.
#pragma once

#include "module/compat.h"

namespace quarl {

// Stores the hash into a str that the decode has just made (compact, its
// hash not computed, seen by no one else) when this interpreter's str hash
// is one computed here: SipHash-1-3 or SipHash-2-4 with the process's
// secret, as found once, on the first call, against the interpreter's own
// hash of probe strings. Else the str is left for the dict to hash. Called
// with no exception pending; leaves none (a probe that cannot be made is
// tried again on the next call).
void storeKeyHash(PyObject *key);

inline void storeNewKeyHash(PyObject *key) {
    if (!strHashKnown(key)) storeKeyHash(key);
}

// storeKeyHash for those keys of count members (each a key and a value in
// turn from members[0] on) whose hash is not known.
void storeKeyHashes(PyObject *const *members, size_t count);

// The same from the first key without a hash on: none when every key is a
// cached or shared str.
inline void storeNewKeyHashes(PyObject *const *members, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!strHashKnown(members[2 * i])) {
            storeKeyHashes(members + 2 * i, count - i);
            return;
        }
    }
}

}  // namespace quarl
