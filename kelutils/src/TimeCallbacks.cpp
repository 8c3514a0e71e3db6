// Time callbacks: contexts of callbacks over intervals measured from the
// context's start, pumped by KelDispatchTimeCB. Contexts and callbacks come
// from two fixed pools that are never given back, so every pointer handed
// out stays valid for the life of the process.
#include "KelUtils.h"

#include <ctime>

namespace {

constexpr int kPoolSize = 4096;

uint64_t SystemTime100ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Both parts become units of 100 ns: 2 s and 500 ns give 20000005.
    return static_cast<uint64_t>(now.tv_sec) * 10'000'000u + static_cast<uint64_t>(now.tv_nsec) / 100u;
}

// Never null, since KelSetTimeSource puts the system clock back when given null; KelGetTime calls
// it unchecked.
KelTimeSource timeSource = SystemTime100ns;

template <typename Entry>
struct Pool {
    Entry* entries = nullptr;
    int used = 0;

    Entry* Take() {
        // The first Take allocates the whole pool and nothing resizes it, so entries never move.
        // The zero fill also gives a new context its `longestEnd` of 0, which KelCreateTimeContext
        // does not set.
        if (!entries) entries = static_cast<Entry*>(KelMalloc(kPoolSize * sizeof(Entry)));
        if (used == kPoolSize) return nullptr;
        return &entries[used++];
    }
};

Pool<_KelTimeCBContext> contextPool;
Pool<_KelTimeCB> callbackPool;

// The running contexts in the order they were started.
_KelTimeCBContext* firstRunning = nullptr;
_KelTimeCBContext* lastRunning = nullptr;

// The head of the running list has no `prev`, so it is recognised by the comparison; every later
// context has one.
bool IsRunning(const _KelTimeCBContext* context) {
    return context == firstRunning || context->prev != nullptr;
}

void AppendRunning(_KelTimeCBContext* context) {
    context->next = nullptr;
    context->prev = lastRunning;
    if (lastRunning)
        lastRunning->next = context;
    else
        firstRunning = context;
    lastRunning = context;
}

void UnlinkRunning(_KelTimeCBContext* context) {
    if (context->prev)
        context->prev->next = context->next;
    else
        firstRunning = context->next;
    if (context->next)
        context->next->prev = context->prev;
    else
        lastRunning = context->prev;
    // IsRunning reads `prev`: a link left behind would make a stopped context look running, and
    // its next start would not append it.
    context->next = nullptr;
    context->prev = nullptr;
}

void Call(_KelTimeCB* entry, uint32_t elapsed, int32_t code) {
    if (entry->callback) entry->callback(entry->userData, elapsed, code, entry);
}

// Advances one armed or running callback; the state changes before the call
// so that a callback which restarts its context stays armed.
void Advance(_KelTimeCB* entry, uint32_t elapsed) {
    // The end offset still belongs to the interval. With offsets 100 to 200, pumps at 150, 200 and
    // 201 report begins, continues and ended; a first pump at 250 reports begins and ended in one
    // call.
    const bool ended = elapsed > entry->endOffset;
    if (entry->state == 1) {
        entry->state = ended ? 0 : 2;
        Call(entry, elapsed, ended ? KEL_TIME_BEGINS_AND_ENDED : KEL_TIME_BEGINS);
    } else if (entry->state == 2) {
        if (ended) {
            entry->state = 0;
            Call(entry, elapsed, KEL_TIME_ENDED);
        } else {
            Call(entry, elapsed, KEL_TIME_CONTINUES);
        }
    }
}

}  // namespace

// With the system clock one unit is 1024 times 100 ns, or 102.4 microseconds. The count is cut to
// 32 bits and wraps after about five days, so use differences rather than absolute values.
int32_t KelGetTime() { return static_cast<int32_t>(static_cast<uint32_t>(timeSource() / 1024u)); }

void KelSetTimeSource(KelTimeSource source) { timeSource = source ? source : SystemTime100ns; }

_KelTimeCBContext* KelCreateTimeContext() {
    _KelTimeCBContext* context = contextPool.Take();
    if (!context) return nullptr;
    context->next = nullptr;
    context->prev = nullptr;
    context->firstCallback = nullptr;
    return context;
}

_KelTimeCBContext* KelAddTimeCallback(_KelTimeCBContext* context, KelTimeCallback callback, uint32_t start,
                                      uint32_t end, void* userData) {
    if (!context) context = KelCreateTimeContext();
    if (!context) return nullptr;
    _KelTimeCB* entry = callbackPool.Take();
    // A full callback pool adds nothing but still answers the context, which may have been created
    // just above.
    if (!entry) return context;
    if (end > context->longestEnd) context->longestEnd = end;

    // Keep the list in order of start offset, a new entry after its equals.
    _KelTimeCB* before = nullptr;
    _KelTimeCB* after = context->firstCallback;
    // Adding start 20 to a list of 10, 20, 30 steps past the equal 20 and stops before 30.
    while (after && after->startOffset <= start) {
        before = after;
        after = after->next;
    }
    entry->prev = before;
    entry->next = after;
    if (before)
        before->next = entry;
    else
        context->firstCallback = entry;
    if (after) after->prev = entry;

    entry->callback = callback;
    entry->userData = userData;
    entry->startOffset = start;
    entry->endOffset = end;
    // Idle: an entry added to a running context waits for the next KelStartDispatchTimeCB.
    entry->state = 0;
    entry->context = context;
    return context;
}

void KelStartDispatchTimeCB(_KelTimeCBContext* context) {
    if (!context || !context->firstCallback) return;
    context->startTime = static_cast<uint32_t>(KelGetTime());
    for (_KelTimeCB* entry = context->firstCallback; entry; entry = entry->next) entry->state = 1;
    // A context already running is rearmed with a new start time and keeps its place; appending it
    // again would break the links.
    if (!IsRunning(context)) AppendRunning(context);
}

void KelDispatchTimeCB() {
    if (!firstRunning) return;
    const auto now = static_cast<uint32_t>(KelGetTime());
    for (_KelTimeCBContext* context = firstRunning; context;) {
        // Sampled before the calls, so a context whose last callback ends in this pump stays
        // listed until the next one. That leaves a callback free to restart its own context.
        bool active = false;
        for (const _KelTimeCB* entry = context->firstCallback; entry; entry = entry->next)
            active = active || entry->state != 0;
        // Unsigned subtraction survives a wrap of the clock: a start of 0xFFFFFFF0 and a `now` of
        // 0x10 give 32.
        const uint32_t elapsed = now - context->startTime;
        for (_KelTimeCB* entry = context->firstCallback; entry; entry = entry->next) {
            if (entry->state == 0 || elapsed < entry->startOffset) continue;
            Advance(entry, elapsed);
        }
        // Read before UnlinkRunning, which clears it.
        _KelTimeCBContext* next = context->next;
        if (!active) UnlinkRunning(context);
        context = next;
    }
}
