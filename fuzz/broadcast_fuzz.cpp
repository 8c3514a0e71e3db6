// Any bytes as a sequence of registry and broadcast operations on keys taken
// from the input: setting, searching and listing registry nodes, sending
// values of every type, reading records, and listeners that send, register
// and unregister while a send is in progress.
//
// Registry nodes and listeners are never removed, so the nodes and
// listeners one process may add are capped; past the cap only keys that
// exist already are set. Listeners act within a budget of calls per input,
// since every send calls all listeners of its key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Check.h"
#include "KelUtils.h"

namespace {

constexpr long kNewNodeCap = 400000;
constexpr long kListenerCap = 20000;
constexpr long kCallsPerInput = 20000;  // listeners may call each other back
long g_newNodes = 0;
long g_callsLeft = 0;
long g_listeners = 0;
int g_depth = 0;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint64_t Word() {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
        return value;
    }
    // A key: a length byte, then that many bytes (a NUL ends the key early).
    std::string Key() {
        size_t length = Byte() % 80;
        std::string key;
        for (size_t i = 0; i < length && !empty(); ++i) key.push_back(static_cast<char>(Byte()));
        return std::string(key.c_str());
    }
};

// Segments a key would add to the registry (an upper bound).
long SegmentsOf(const std::string& key) {
    long segments = 1;
    for (char c : key) segments += c == '.';
    return segments;
}

bool MayCreate(const std::string& key) {
    if (KelNSSearchString(key.c_str()) >= 0) return true;
    if (g_newNodes >= kNewNodeCap) return false;
    g_newNodes += SegmentsOf(key);
    return true;
}

void ReadRecord(const _KelCBData* data) {
    if (!data) return;
    volatile char type = data->type;
    (void)type;
    if (data->type == 'C' && data->value.str) FUZZ_CHECK(std::strlen(data->value.str) < (1u << 20));
}

// What a listener does, chosen by its user data.
enum Action : intptr_t { kRead, kSendOther, kSendSame, kRegisterMore, kUnregisterSelf, kActions };

void Listener(const char* key, _KelCBData* data, void* userData);

void SendNested(const char* key) {
    if (!MayCreate(key)) return;
    KelCBSendValue(key, static_cast<int>(g_depth));
}

void Listener(const char* key, _KelCBData* data, void* userData) {
    FUZZ_CHECK(key != nullptr && data != nullptr);
    if (g_callsLeft <= 0) return;
    --g_callsLeft;
    ReadRecord(data);
    if (g_depth >= 3) return;
    std::string own = key;
    ++g_depth;
    switch (reinterpret_cast<intptr_t>(userData) % kActions) {
        case kSendOther:
            // A new key gets a record while the sender's record is in use.
            SendNested((own + ".n" + std::to_string(g_depth)).c_str());
            break;
        case kSendSame: KelCBSendValue(own.c_str(), 1.5f); break;
        case kRegisterMore:
            if (g_listeners < kListenerCap) {
                ++g_listeners;
                KelCBRegister(own.c_str(), Listener, reinterpret_cast<void*>(intptr_t{kRead}));
            }
            break;
        case kUnregisterSelf: KelCBUnregister(own.c_str(), Listener); break;
        default: break;
    }
    --g_depth;
    ReadRecord(KelCBGetValue(own.c_str()));
}

void Send(Input& in, const std::string& key) {
    uint64_t word = in.Word();
    switch (in.Byte() % 12) {
        case 0: KelCBSendValue(key.c_str(), static_cast<char>(word)); break;
        case 1: KelCBSendValue(key.c_str(), static_cast<short>(word)); break;
        case 2: KelCBSendValue(key.c_str(), static_cast<unsigned short>(word)); break;
        case 3: KelCBSendValue(key.c_str(), static_cast<int>(word)); break;
        case 4: KelCBSendValue(key.c_str(), static_cast<unsigned int>(word)); break;
        case 5: KelCBSendValue(key.c_str(), static_cast<long>(word)); break;
        case 6: KelCBSendValue(key.c_str(), static_cast<unsigned long>(word)); break;
        case 7: {
            float f;
            uint32_t bits = static_cast<uint32_t>(word);
            std::memcpy(&f, &bits, sizeof f);
            KelCBSendValue(key.c_str(), f);
            break;
        }
        case 8: {
            double d;
            std::memcpy(&d, &word, sizeof d);
            KelCBSendValue(key.c_str(), d);
            break;
        }
        case 9: KelCBSendValue(key.c_str(), reinterpret_cast<void*>(word)); break;
        case 10: KelCBSendValue(key.c_str(), in.Key().c_str()); break;
        default: KelCBSendValue(key.c_str(), static_cast<const char*>(nullptr)); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    int32_t lastNode = 0;
    g_callsLeft = kCallsPerInput;
    while (!in.empty()) {
        uint8_t op = in.Byte();
        std::string key = in.Key();
        switch (op % 11) {
            case 0:
                if (MayCreate(key)) KelNSSet(key.c_str(), reinterpret_cast<void*>(in.Word()));
                break;
            case 1: {
                // Below the last node found; the cap counts from the root.
                if (g_newNodes >= kNewNodeCap) break;
                g_newNodes += SegmentsOf(key);
                int32_t node = KelNSSetString(lastNode, key.c_str());
                if (node >= 0) lastNode = node;
                break;
            }
            case 2: {
                int32_t start = (in.Byte() & 1) ? lastNode : static_cast<int32_t>(in.Word());
                int32_t node = KelNSSearchString(key.c_str(), start);
                if (node >= 0) {
                    lastNode = node;
                    KelNSGetAddress(node);
                }
                break;
            }
            case 3:
                KelNSGetAddress(static_cast<int32_t>(in.Word()));
                KelNSGet(key.c_str());
                break;
            case 4: {
                int32_t count = KelNSGetChildCount(key.c_str());
                FUZZ_CHECK(count >= 0);
                for (int32_t position = -1; position <= count && position < 64; ++position) {
                    const char* child = KelNSGetChildString(key.c_str(), position);
                    FUZZ_CHECK((child != nullptr) == (position >= 0 && position < count));
                    if (child) FUZZ_CHECK(std::strlen(child) < 4096);
                }
                break;
            }
            case 5:
            case 6:
                if (MayCreate(key)) Send(in, key);
                break;
            case 7: ReadRecord(KelCBGetValue(key.c_str())); break;
            case 8:
                if (g_listeners < kListenerCap && MayCreate(key)) {
                    ++g_listeners;
                    KelCBRegister(key.c_str(), Listener, reinterpret_cast<void*>(intptr_t{in.Byte()}));
                }
                break;
            case 9: KelCBUnregister(key.c_str(), Listener); break;
            default: FUZZ_CHECK(KelNSSetString(lastNode, nullptr) == -1); break;
        }
    }
    return 0;
}
