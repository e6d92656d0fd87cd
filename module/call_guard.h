// The guard that every encode and decode call passes on its way in: calls
// nested in another quarl call of the same thread (a toDict, an iterator, a
// file's read or an option's __bool__ that calls quarl again) end in
// RecursionError before the thread's stack runs out.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pthread.h>

#include "module/entries.h"

namespace quarl {

// What a call must give back on its way out.
struct CallGuard {
    bool nested;       // entered inside another quarl call of this thread
    bool counted;      // entered while other calls were open: in its thread's own count
    size_t stackLeft;  // for a nested call, the stack left at its entry; SIZE_MAX when unknown
};

// The quarl calls open in the whole process, and the thread of the one that
// was entered while no other was open. Every call runs with the interpreter
// lock held from its entry to its exit (code that it runs may let the lock
// go, but gives it back before returning), so these are only read and
// written under the lock. While no call is open, entering needs nothing of
// the thread's own: a look-up of a thread_local in a shared module is a call
// into the dynamic linker (the initial-exec TLS model would save it, but it
// draws on the static TLS surplus that glibc keeps for modules loaded by
// dlopen, and a process that has spent it could not import quarl at all).
struct OpenCalls {
    uint32_t count;
    uintptr_t firstThread;  // the thread of that call while it is open, else 0
};
extern OpenCalls openCalls;

// The calling thread, as a number that no other live thread has (never 0).
// A cast of either form: pthread_t is an integer on some systems, a
// pointer on others.
inline uintptr_t currentThread() {
    return (uintptr_t)pthread_self();
}

// enterCall while other calls are open, of this thread or others: counts
// the call in its thread's own count and, when it is nested, checks the
// stack left and the interpreter's recursion limit.
bool enterAmongOpenCalls(CallGuard *guard);
// leaveCall for a call that enterAmongOpenCalls let in.
void leaveCountedCall(const CallGuard &guard);

// Enters a call. False, with RecursionError set, when the call is nested and
// the stack left is less than a nested call may need; the call must then
// fail at once and not leave.
inline bool enterCall(CallGuard *guard) {
    guard->stackLeft = SIZE_MAX;
    if (openCalls.count == 0) [[likely]] {
        // No call open anywhere: the outermost call of its thread.
        openCalls.count = 1;
        openCalls.firstThread = currentThread();
        guard->nested = false;
        guard->counted = false;
        return true;
    }
    return enterAmongOpenCalls(guard);
}

// Leaves a call that enterCall let in, on every path out.
inline void leaveCall(const CallGuard &guard) {
    --openCalls.count;
    if (guard.counted) [[unlikely]] {
        leaveCountedCall(guard);
        return;
    }
    openCalls.firstThread = 0;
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
