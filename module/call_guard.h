// The guard that every encode and decode call passes on its way in: calls
// nested in another quarl call of the same thread (a toDict, an iterator, a
// file's read or an option's __bool__ that calls quarl again) end in
// RecursionError before the thread's stack runs out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/entries.h"

namespace quarl {

// What a call must give back on its way out.
struct CallGuard {
    bool nested;       // entered inside another quarl call of this thread
    size_t stackLeft;  // for a nested call, the stack left at its entry; SIZE_MAX when unknown
    // The calling thread's count of open calls, found once on the way in:
    // where the default TLS model is used, each look-up of a thread_local
    // in a shared module is a call into the dynamic linker.
    uint32_t *openCalls;
};

// The count of quarl calls open on the calling thread, read by every call.
// It keeps the default TLS model: the initial-exec model would save a call
// into the dynamic linker per call, but draws on the static TLS surplus
// that glibc keeps for modules loaded by dlopen, and a process that has
// spent it could not import quarl at all. __thread, not thread_local: no
// wrapper call for a variable of another file.
extern __thread uint32_t openCalls;

// enterCall for a call nested in another: checks the stack left and the
// interpreter's recursion limit.
bool enterNestedCall(CallGuard *guard);

// Enters a call. False, with RecursionError set, when the call is nested and
// the stack left is less than a nested call may need; the call must then
// fail at once and not leave.
inline bool enterCall(CallGuard *guard) {
    guard->openCalls = &openCalls;
    guard->nested = *guard->openCalls != 0;
    guard->stackLeft = SIZE_MAX;
    if (guard->nested) [[unlikely]] return enterNestedCall(guard);
    ++*guard->openCalls;
    return true;
}

// Leaves a call that enterCall let in, on every path out.
inline void leaveCall(const CallGuard &guard) {
    --*guard.openCalls;
    if (guard.nested) [[unlikely]] Py_LeaveRecursiveCall();
}

// The depth limit for the encoder's maxDepth: the default (-1) for an
// outermost call; for a nested one, no deeper than the stack left allows,
// so that a deep document met near the end of the stack fails with the
// engine's depth message instead of overflowing it.
int32_t encodeDepthLimit(const CallGuard &guard);

// Enters for the lifetime of a scope: `ok()` tells whether the call may run.
class CallScope {
public:
    CallScope() : entered_(enterCall(&guard_)) {}
    ~CallScope() {
        if (entered_) leaveCall(guard_);
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
    bool ok() const { return entered_; }
    const CallGuard &guard() const { return guard_; }

private:
    CallGuard guard_;
    bool entered_;
};

}  // namespace quarl
