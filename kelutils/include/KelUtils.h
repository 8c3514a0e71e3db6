// KelUtils: the shared heap, processor features, the name registry, value
// broadcast, time callbacks and window-message callbacks.
//
// Every module of zerva takes its dynamic memory from this library, so a
// block may be allocated in one module and resized or freed in another.
// Apart from the heap, nothing here locks: the registry, the broadcast and
// the dispatchers are used from the one thread that runs the user interface.
#pragma once

#include <cstdint>

#include "KelWindow.h"

// ---------------------------------------------------------------------------
// Memory and processor features

// A zero-filled block of `size` bytes. Never null: when memory is exhausted
// the process ends with a message on standard error and exit status 1.
void* KelMalloc(unsigned int size);
// Resizes `block` (null: behaves as KelMalloc); the block may move. Bytes
// added by growth are zero.
void* KelRealloc(void* block, unsigned int size);
// Resizes `block` like KelRealloc, then clears all `size` bytes.
void* KelReCalloc(void* block, unsigned int size);
// Returns a block to the heap; null does nothing.
void _KelFree(void* block);

// 1 when the processor supports MMX (resp. 3DNow!), else 0. Read once.
int KelIsMMX();
int KelIs3DNow();

// ---------------------------------------------------------------------------
// Name registry: a process-wide tree of dotted keys ("kelworld.driver.count"),
// one pointer-sized value per node. Node indexes are 32-bit; 0 is the root,
// -1 means no node. Segments compare byte for byte; only the first 31
// characters of a segment count. Nodes are never removed.

// Finds or creates the node named by `key` below `start`; answers its index
// (-1 when `start` is no node or `key` is null).
int32_t KelNSSetString(int32_t start, const char* key);
int32_t KelNSSetString(const char* key);  // from the root
// Finds the node named by `key` below `start` (note: key first); -1 when a
// segment is missing. Creates nothing. A key ending in "." names the node
// before the stop.
int32_t KelNSSearchString(const char* key, int32_t start);
int32_t KelNSSearchString(const char* key);  // from the root
// The value of node `node`; null for an index that names no node.
void* KelNSGetAddress(int32_t node);
// The value stored under `key`, null when the key does not exist.
void* KelNSGet(const char* key);
// Creates `key` when needed and stores `value` there.
void KelNSSet(const char* key, void* value);
// Number of children of the node named by `key`; 0 when it does not exist.
int32_t KelNSGetChildCount(const char* key);
// The name of the child at `position` (0: first created) of the node named
// by `key`, or null. The pointer is valid until the registry next grows.
const char* KelNSGetChildString(const char* key, int32_t position);

// ---------------------------------------------------------------------------
// Value broadcast: typed values published under registry keys, with
// listeners called on every send.

// The 8 value bytes of a record. A kind narrower than 8 bytes occupies the
// first bytes; the others keep their previous content. `long` and
// `unsigned long` are 64-bit here and fill all 8 bytes (an `int` read of
// them gives the low 32 bits).
union _KelCBValue {
    char c;             // 'c'
    short s;            // 's'
    unsigned short us;  // 'S'
    int i;              // 'i'
    unsigned int ui;    // 'I'
    long l;             // 'l'
    unsigned long ul;   // 'L'
    float f;            // 'f'
    double d;           // 'd'
    void* p;            // 'p', not owned
    char* str;          // 'C', a private copy owned by the record, or null
    unsigned char bytes[8];
};
static_assert(sizeof(_KelCBValue) == 8);

// The value record of one key.
struct _KelCBData {
    _KelCBValue value;
    int32_t sequence;  // the send counter at the last send (first send: 1); 0 if never sent
    char type;         // letter of the last value sent; 0 if never sent
};

// A listener: the very key pointer the sender passed, the key's record and
// the user data given at registration.
using KelCBCallback = void (*)(const char* key, _KelCBData* data, void* userData);

// Appends a listener for `key`; it is first called at the next send. A null
// callback is accepted and never called.
void KelCBRegister(const char* key, KelCBCallback callback, void* userData);
// Disables the first listener of `key` whose callback is `callback`.
void KelCBUnregister(const char* key, KelCBCallback callback);
// The key's record, or null when the key was never sent or registered. The
// pointer is valid until a new key gets a record; use it at once.
_KelCBData* KelCBGetValue(const char* key);

// Typed reads of a value record: the one place where a reader checks the
// type letter. Each answers nothing (null, false) for a null record, a
// record of another type, or a 'C' record holding null.
const char* KelCBTextOf(const _KelCBData* data);    // 'C'
void* KelCBPointerOf(const _KelCBData* data);       // 'p'
bool KelCBIntOf(const _KelCBData* data, int* out);  // 'i'
// The same for the current record of `key`.
const char* KelCBGetText(const char* key);
void* KelCBGetPointer(const char* key);
bool KelCBGetInt(const char* key, int* out);

// Sends a value: stores it in the key's record under the letter of the
// argument's static type, numbers the send, then calls the key's listeners
// in registration order (listeners added during the send are called too).
void KelCBSendValue(const char* key, char value);            // 'c'
void KelCBSendValue(const char* key, short value);           // 's'
void KelCBSendValue(const char* key, unsigned short value);  // 'S'
void KelCBSendValue(const char* key, int value);             // 'i'
void KelCBSendValue(const char* key, unsigned int value);    // 'I'
void KelCBSendValue(const char* key, long value);            // 'l'
void KelCBSendValue(const char* key, unsigned long value);   // 'L'
void KelCBSendValue(const char* key, float value);           // 'f'
void KelCBSendValue(const char* key, double value);          // 'd'
void KelCBSendValue(const char* key, void* value);           // 'p'
// 'C': the string is copied (null stores null); the record owns the copy
// and frees it when the key's value is replaced.
void KelCBSendValue(const char* key, const char* value);

// ---------------------------------------------------------------------------
// Time callbacks. Time is counted in units of 1024 x 100 ns = 102.4 us;
// differences are unsigned 32-bit, so the clock may wrap.

struct _KelTimeCB;

// A group of time callbacks started together.
struct _KelTimeCBContext {
    uint32_t startTime;       // KelGetTime at the last start
    uint32_t longestEnd;      // the largest end offset of its callbacks
    _KelTimeCBContext* next;  // running list
    _KelTimeCBContext* prev;
    _KelTimeCB* firstCallback;  // in order of start offset
};

// Codes passed to a time callback.
constexpr int32_t KEL_TIME_CONTINUES = 0;
constexpr int32_t KEL_TIME_BEGINS = 1;
constexpr int32_t KEL_TIME_ENDED = 2;
constexpr int32_t KEL_TIME_BEGINS_AND_ENDED = 3;

// Receives the user data, the time elapsed since the context started, a code
// (above) and its own entry.
using KelTimeCallback = void (*)(void* userData, uint32_t elapsed, int32_t code, _KelTimeCB* entry);

struct _KelTimeCB {
    KelTimeCallback callback;
    _KelTimeCB* prev;
    _KelTimeCB* next;
    uint32_t startOffset;  // time units after the context's start
    uint32_t endOffset;
    int32_t state;  // 0 finished or not armed, 1 armed, 2 running
    void* userData;
    _KelTimeCBContext* context;
};

// The current time in 102.4 us units, truncated to 32 bits.
int32_t KelGetTime();
// Replaces the clock behind KelGetTime: `source` answers the time in 100 ns
// units. Null restores the system clock. For tests.
using KelTimeSource = uint64_t (*)();
void KelSetTimeSource(KelTimeSource source);

// Contexts and callbacks come from two pools of 4096 entries each that are
// never given back. When the context pool is exhausted, KelCreateTimeContext
// answers null; when the callback pool is exhausted, KelAddTimeCallback adds
// nothing and answers the context (null when it had to create one and could
// not).
_KelTimeCBContext* KelCreateTimeContext();
// Adds a callback for the interval [start, end] after the context's start;
// `context` null creates one. Answers the context. The new callback waits
// for the context's next start.
_KelTimeCBContext* KelAddTimeCallback(_KelTimeCBContext* context, KelTimeCallback callback, uint32_t start,
                                      uint32_t end, void* userData);
// Starts (or restarts) `context` now and arms all its callbacks.
void KelStartDispatchTimeCB(_KelTimeCBContext* context);
// Calls the due callbacks of every running context.
void KelDispatchTimeCB();

// ---------------------------------------------------------------------------
// Window-message callbacks: functions attached to a window's messages, which
// a message loop offers each message to before dispatching it normally.

using KelMessageCallback = void (*)(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam,
                                    void* userData);

// Attaches `callback` to `message` (0: every message) of `window` (null: the
// thread's messages and every window's WM_KEYDOWN). Answers the window's
// slot index, or -1 for a null callback.
int KelMessageAddCallback(unsigned message, KelMessageCallback callback, KelWindow* window, void* userData);
// Removes the first entry of `window` with this message and callback (and,
// in the second form, this user data); its room is used again.
void KelMessageRemoveCallback(unsigned message, KelMessageCallback callback, KelWindow* window);
void KelMessageRemoveCallback(unsigned message, KelMessageCallback callback, KelWindow* window,
                              void* userData);
// Calls the callbacks for the message; answers 1 when at least one ran.
int32_t KelDispatchMessage(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam);
int32_t KelDispatchMessage(const KelMsg* msg);
