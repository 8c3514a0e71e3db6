// Value broadcast. Each key's node in the name registry holds the number of
// the key's value record; records and listeners live in two tables grown in
// steps of 4096 entries, entry 0 of each unused.
#include "KelUtils.h"

#include <cstdint>
#include <cstring>

#include "Internal.h"

namespace {

constexpr int32_t kGrowthStep = 4096;

struct ValueRecord {
    _KelCBData data;
    int32_t firstListener;  // 0: none
};

struct Listener {
    KelCBCallback callback;  // null once unregistered
    void* userData;
    int32_t next;  // 0: end of the key's list
};

ValueRecord* records = nullptr;
int32_t recordCount = 0;
Listener* listeners = nullptr;
int32_t listenerCount = 0;
uint32_t sendCounter = 0;

template <typename Entry>
void GrowIfFull(Entry*& table, int32_t& count) {
    if (count % kGrowthStep != 0) return;
    const size_t entries = static_cast<size_t>(count) + kGrowthStep;
    table = static_cast<Entry*>(KelRealloc(table, kelutils::TableBytes(entries, sizeof(Entry))));
    if (count == 0) count = 1;  // entry 0 stays unused
}

// The key's record number, 0 when it has none. A registry value that is no
// record number (the key was set directly in the registry) counts as none.
int32_t RecordOf(const char* key) {
    const auto number = reinterpret_cast<intptr_t>(KelNSGet(key));
    return number > 0 && number < recordCount ? static_cast<int32_t>(number) : 0;
}

// Gives `key` a new, empty record. The value table must have room.
int32_t AttachRecord(const char* key) {
    const int32_t number = recordCount++;
    records[number] = ValueRecord{};
    KelNSSet(key, reinterpret_cast<void*>(static_cast<intptr_t>(number)));
    return number;
}

int32_t RecordForSend(const char* key) {
    int32_t number = RecordOf(key);
    if (number == 0) {
        GrowIfFull(records, recordCount);
        number = AttachRecord(key);
    }
    return number;
}

void ReleaseString(_KelCBData& data) {
    if (data.type == 'C' && data.value.str) {
        _KelFree(data.value.str);
        data.value.str = nullptr;
    }
}

// Numbers the send and calls the key's listeners. The walk re-reads each
// entry from the tables, which listeners may grow, so that listeners added
// during the send are called too.
void Notify(const char* key, int32_t number) {
    records[number].data.sequence = static_cast<int32_t>(++sendCounter);
    for (int32_t entry = records[number].firstListener; entry != 0; entry = listeners[entry].next) {
        const Listener listener = listeners[entry];
        if (listener.callback) listener.callback(key, &records[number].data, listener.userData);
    }
}

template <typename T>
void SendScalar(const char* key, char letter, T value) {
    static_assert(sizeof(T) <= sizeof(_KelCBValue));
    if (!key) return;
    const int32_t number = RecordForSend(key);
    _KelCBData& data = records[number].data;
    ReleaseString(data);
    data.type = letter;
    std::memcpy(data.value.bytes, &value, sizeof(T));
    Notify(key, number);
}

}  // namespace

void KelCBRegister(const char* key, KelCBCallback callback, void* userData) {
    if (!key) return;
    GrowIfFull(listeners, listenerCount);
    GrowIfFull(records, recordCount);
    const int32_t entry = listenerCount;
    listeners[entry] = Listener{callback, userData, 0};
    int32_t number = RecordOf(key);
    if (number == 0) {
        number = AttachRecord(key);
        records[number].firstListener = entry;
    } else if (records[number].firstListener == 0) {
        records[number].firstListener = entry;
    } else {
        int32_t last = records[number].firstListener;
        while (listeners[last].next != 0) last = listeners[last].next;
        listeners[last].next = entry;
    }
    ++listenerCount;
}

void KelCBUnregister(const char* key, KelCBCallback callback) {
    if (!key) return;
    GrowIfFull(listeners, listenerCount);
    const int32_t number = RecordOf(key);
    if (number == 0) return;
    for (int32_t entry = records[number].firstListener; entry != 0; entry = listeners[entry].next) {
        if (listeners[entry].callback == callback) {
            listeners[entry].callback = nullptr;
            return;
        }
    }
}

_KelCBData* KelCBGetValue(const char* key) {
    if (!key) return nullptr;
    const int32_t number = RecordOf(key);
    return number != 0 ? &records[number].data : nullptr;
}

const char* KelCBTextOf(const _KelCBData* data) {
    return data && data->type == 'C' ? data->value.str : nullptr;
}

void* KelCBPointerOf(const _KelCBData* data) { return data && data->type == 'p' ? data->value.p : nullptr; }

bool KelCBIntOf(const _KelCBData* data, int* out) {
    if (!data || data->type != 'i') return false;
    *out = data->value.i;
    return true;
}

const char* KelCBGetText(const char* key) { return KelCBTextOf(KelCBGetValue(key)); }
void* KelCBGetPointer(const char* key) { return KelCBPointerOf(KelCBGetValue(key)); }
bool KelCBGetInt(const char* key, int* out) { return KelCBIntOf(KelCBGetValue(key), out); }

void KelCBSendValue(const char* key, char value) { SendScalar(key, 'c', value); }
void KelCBSendValue(const char* key, short value) { SendScalar(key, 's', value); }
void KelCBSendValue(const char* key, unsigned short value) { SendScalar(key, 'S', value); }
void KelCBSendValue(const char* key, int value) { SendScalar(key, 'i', value); }
void KelCBSendValue(const char* key, unsigned int value) { SendScalar(key, 'I', value); }
void KelCBSendValue(const char* key, long value) { SendScalar(key, 'l', value); }
void KelCBSendValue(const char* key, unsigned long value) { SendScalar(key, 'L', value); }
void KelCBSendValue(const char* key, float value) { SendScalar(key, 'f', value); }
void KelCBSendValue(const char* key, double value) { SendScalar(key, 'd', value); }
void KelCBSendValue(const char* key, void* value) { SendScalar(key, 'p', value); }

void KelCBSendValue(const char* key, const char* value) {
    if (!key) return;
    const int32_t number = RecordForSend(key);
    // Copy before releasing the old copy: the sender may pass the key's own
    // current string.
    char* copy = nullptr;
    if (value) {
        const size_t length = std::strlen(value);
        copy = static_cast<char*>(KelMalloc(kelutils::TableBytes(length + 1, 1)));
        std::memcpy(copy, value, length + 1);
    }
    _KelCBData& data = records[number].data;
    ReleaseString(data);
    data.type = 'C';
    data.value.str = copy;
    Notify(key, number);
}
