// Nested quarl calls and the thread's stack.
//
// Each quarl call keeps its frames, and those of the caller's Python code
// that it runs, on the calling thread's stack; a chain of calls that call
// quarl again would overflow it long before the interpreter's own limits
// trip (3.12 and later count C calls against a limit of their own that a
// chain of quarl calls can stay below while the stack does not). So a
// nested call first looks at the stack left: with less than a nested call
// may need, it raises RecursionError instead of running. The outermost
// call of a thread is never refused, whatever its stack: it is the
// caller's to size.
#include "module/call_guard.h"

#include <cstdint>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#define QUARL_STACK_BOUNDS 1
#endif

#include "engine/depth_limit.h"

namespace quarl {
namespace {

// The stack a nested call must find left: room for its own frames, for a
// decode at the depth limit (about 48 bytes a level) and for the Python
// code that runs meanwhile (a collection's finalizers, the callbacks), with
// slack.
constexpr uintptr_t kNestedCallReserve = 64 * 1024;
// A nested encode's depth is limited by the stack left past this base, at
// this much a level: the engine's frames and the walk of each level take
// 210 to 280 bytes, and the Python code that a level's callbacks run
// returns before the walk goes deeper. The base holds the entry's frame
// (about 16 KiB with its output area) and room for the callbacks of the
// deepest level.
constexpr uintptr_t kEncodeCallBase = 32 * 1024;
constexpr uintptr_t kEncodeLevelBudget = 320;
// Where the thread's stack bounds cannot be had, nested calls are counted
// instead, as many as an 8 MiB stack holds at that reserve each.
constexpr uint32_t kNestedCallsWithoutBounds = (8u * 1024 * 1024) / kNestedCallReserve;

constexpr char kTooDeepMessage[] =
    "maximum recursion depth exceeded: too little stack left for a nested quarl call";

// What a thread keeps of its own: its open calls but the one counted in
// openCalls.firstThread, and its stack, looked up by the first nested call
// that needs it.
struct ThreadCalls {
    uint32_t counted;
    bool boundsLooked;     // stackLow and stackHigh have been looked up
    uintptr_t stackLow;    // the thread's stack, [stackLow, stackHigh); 0 when unknown
    uintptr_t stackHigh;
};

thread_local ThreadCalls threadCalls;

void lookUpStackBounds(ThreadCalls *calls) {
    calls->boundsLooked = true;
    calls->stackLow = 0;
    calls->stackHigh = 0;
#if defined(__APPLE__)
    pthread_t self = pthread_self();
    const uintptr_t high = reinterpret_cast<uintptr_t>(pthread_get_stackaddr_np(self));
    const size_t size = pthread_get_stacksize_np(self);
    calls->stackLow = high - size;
    calls->stackHigh = high;
#elif defined(QUARL_STACK_BOUNDS)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void *low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        calls->stackLow = reinterpret_cast<uintptr_t>(low);
        calls->stackHigh = calls->stackLow + size;
    }
    pthread_attr_destroy(&attributes);
#endif
}

// Whether a nested call may run here: the stack left below this frame is
// at least the reserve. A frame outside the known stack (code that runs
// Python on a stack of its own) and a thread whose bounds are unknown fall
// back to counting nested calls.
[[gnu::noinline]] bool roomForNestedCall(ThreadCalls *calls, uint32_t open, CallGuard *guard) {
    if (!calls->boundsLooked) lookUpStackBounds(calls);
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (calls->stackLow != 0 && here >= calls->stackLow && here < calls->stackHigh) {
        guard->stackLeft = here - calls->stackLow;
        return guard->stackLeft >= kNestedCallReserve;
    }
    return open <= kNestedCallsWithoutBounds;
}

}  // namespace

OpenCalls openCalls;

bool enterAmongOpenCalls(CallGuard *guard) {
    ThreadCalls *calls = &threadCalls;
    // The thread's open calls: those counted as its own, and the one that
    // was entered while no other was open, if that one is this thread's.
    const uint32_t open = calls->counted + (openCalls.firstThread == currentThread() ? 1 : 0);
    guard->nested = open != 0;
    if (guard->nested) {
        if (!roomForNestedCall(calls, open, guard)) {
            PyErr_SetString(PyExc_RecursionError, kTooDeepMessage);
            return false;
        }
        // The interpreter's own limit has its say too.
        if (Py_EnterRecursiveCall(" in a nested quarl call")) return false;
    }
    ++calls->counted;
    ++openCalls.count;
    guard->counted = true;
    return true;
}

void leaveCountedCall(const CallGuard &guard) {
    --threadCalls.counted;
    if (guard.nested) Py_LeaveRecursiveCall();
}

int32_t encodeDepthLimit(const CallGuard &guard) {
    if (guard.stackLeft == SIZE_MAX) return -1;
    // enterCall let the call in with at least the reserve, which is above
    // the base: some levels are always left.
    static_assert(kNestedCallReserve - kEncodeCallBase >= kEncodeLevelBudget, "a nested encode has a level");
    const uintptr_t levels = (guard.stackLeft - kEncodeCallBase) / kEncodeLevelBudget;
    return levels < kMaxDepth ? static_cast<int32_t>(levels) : -1;
}

}  // namespace quarl
