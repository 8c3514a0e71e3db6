// The global table, the local tables of the function records, the function
// list, the code buffer and the error record of one compilation.
#include <cstring>

#include "CompilerParts.h"
#include "machine/Opcodes.h"

namespace compiler {

namespace {

// Works on a view, so nothing is copied; the result points into the caller's text and is valid
// just as long as that text.
std::string_view Cut(std::string_view name) {
    return name.size() > size_t(kNameLength) ? name.substr(0, kNameLength) : name;
}

// Clears the field before copying, so the bytes after a short name are zero whatever the entry
// held before.
void StoreName(NameEntry& entry, std::string_view name) {
    std::memset(entry.text, 0, sizeof entry.text);
    std::string_view cut = Cut(name);
    if (!cut.empty()) std::memcpy(entry.text, cut.data(), cut.size());
}

// A name longer than 31 characters is stored cut and never found again:
// lookups compare whole names.
int64_t Lookup(const NameIndex& index, std::string_view name) {
    if (name.size() > size_t(kNameLength)) return kNoSlot;
    const uint32_t value = index.Find(name);
    return value == NameIndex::kMissing ? kNoSlot : int64_t(value);
}

// 32-bit FNV-1a: xor in a byte, then multiply, with unsigned wrap-around. The cast to uint8_t
// gives bytes from 128 up the same hash whether char is signed or not.
uint32_t HashName(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (const char c : name) hash = (hash ^ uint8_t(c)) * 16777619u;
    return hash;
}

void EnsureCode(EmitState& emit, uint32_t extra) {
    // The sum is taken in 64 bits so that it cannot wrap. Growth doubles: with a capacity of 1024,
    // a size of 1022 and 4 extra bytes, 1026 are needed and the capacity becomes 2048. The buffer
    // may move here, so keep offsets into the code across an emit, not pointers.
    const uint64_t needed = uint64_t(emit.codeSize) + extra;
    if (needed <= emit.codeCapacity) return;
    uint64_t capacity = emit.codeCapacity ? emit.codeCapacity : kInitialCodeSize;
    while (capacity < needed) capacity *= 2;
    emit.codeStart = static_cast<uint8_t*>(KelRealloc(emit.codeStart, static_cast<unsigned>(capacity)));
    emit.codeCapacity = static_cast<uint32_t>(capacity);
}

// False (and the overflow noted once) when the image would pass its limit.
bool Room(EmitState& emit, uint32_t extra) {
    // On refusal codeSize stays as it was and the caller drops its bytes; the flag on the owner
    // tells that the image is incomplete.
    if (uint64_t(emit.codeSize) + extra > kMaxCodeSize) {
        emit.owner->codeOverflow = true;
        return false;
    }
    EnsureCode(emit, extra);
    return true;
}

}  // namespace

// Open addressing with linear probing. The search ends at the first free entry, and Set keeps at
// least half of the table free, so the loop ends. A free entry is marked by the value kMissing,
// which therefore cannot be stored as a value.
uint32_t NameIndex::Find(std::string_view name) const {
    if (entries_.empty()) return kMissing;
    const uint32_t hash = HashName(name);
    // The mask replaces a modulo and needs a power-of-two size: Set starts at 16 and doubles. With
    // 16 entries the probe after index 15 wraps to 0.
    const size_t mask = entries_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Entry& entry = entries_[i];
        if (entry.value == kMissing) return kMissing;
        // The cheap tests come first; the bytes are compared just when hash and length agree. An
        // empty view may hold a null pointer, so it skips memcmp.
        if (entry.hash == hash && keys_[i].length == name.size() &&
            (name.empty() || std::memcmp(keys_[i].text, name.data(), name.size()) == 0)) {
            return entry.value;
        }
    }
}

// Inserts a name or replaces its value. Names are cut to kNameLength here, so names that agree in
// their first kNameLength bytes share one entry.
void NameIndex::Set(std::string_view name, uint32_t value) {
    if (name.size() > size_t(kNameLength)) name = name.substr(0, kNameLength);
    // Grows before the table would be more than half full: with 16 entries the 8th name still fits
    // (8 * 2 = 16) and the 9th doubles the table to 32. An empty table gets its first 16 entries
    // here as well.
    if ((used_ + 1) * 2 > entries_.size()) {
        std::vector<Entry> oldEntries = std::move(entries_);
        std::vector<Key> oldKeys = std::move(keys_);
        const size_t size = oldEntries.empty() ? 16 : oldEntries.size() * 2;
        entries_.assign(size, Entry{0, kMissing});
        keys_.assign(size, Key{});
        used_ = 0;
        for (size_t i = 0; i < oldEntries.size(); ++i) {
            if (oldEntries[i].value != kMissing) {
                // The entries must be placed anew because their index depends on the mask. This
                // recursion cannot grow the table again: the old names fill at most a quarter of
                // the new size.
                Set(std::string_view(oldKeys[i].text, oldKeys[i].length), oldEntries[i].value);
            }
        }
    }
    const uint32_t hash = HashName(name);
    const size_t mask = entries_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Entry& entry = entries_[i];
        if (entry.value == kMissing) {
            entry.hash = hash;
            entry.value = value;
            keys_[i].length = uint8_t(name.size());
            if (!name.empty()) std::memcpy(keys_[i].text, name.data(), name.size());
            ++used_;
            return;
        }
        if (entry.hash == hash && keys_[i].length == name.size() &&
            (name.empty() || std::memcmp(keys_[i].text, name.data(), name.size()) == 0)) {
            entry.value = value;
            return;
        }
    }
}

CompilerContext::CompilerContext(const uint8_t* text, size_t length) {
    // The emit state points back to this object, so the context has to stay at one address while
    // it is in use.
    emit.owner = this;
    emit.text = text;
    // The text ends at its length or its first NUL.
    const void* nul = length ? std::memchr(text, 0, length) : nullptr;
    size_t effective = nul ? size_t(static_cast<const uint8_t*>(nul) - text) : length;
    // The sum of two positions up to this limit still fits in an int64_t.
    const size_t kLimit = size_t(INT64_MAX / 2);
    emit.textLength = Pos(effective > kLimit ? kLimit : effective);
    emit.sourceStart = 0;
    emit.source = 0;
    globalLetters.Append(0);  // an empty, NUL-terminated letter string
}

CompilerContext::~CompilerContext() { _KelFree(emit.codeStart); }

// Hands the buffer to the caller, who must then free it with the matching _KelFree. The pointer is
// cleared so the destructor does not free it too. Read codeSize before this call, as it is reset
// to 0.
uint8_t* CompilerContext::ReleaseCode() {
    uint8_t* code = emit.codeStart;
    emit.codeStart = nullptr;
    emit.codeSize = emit.codeCapacity = 0;
    return code;
}

// A later call replaces the message and position of an earlier one.
void RecordError(CompilerContext& context, const char* message, Pos position) {
    context.errorMessage = message;
    context.errorPosition = position;
}

void MarkStatement(CompilerContext& context, Pos position) {
    // A statement that emitted no code shares its offset with the next one, and the later position
    // wins: marks at code 10 for text 40 and then text 55 leave the single entry {10, 55}.
    const uint32_t code = context.emit.codeSize;
    std::vector<StatementStart>& starts = context.statements;
    if (!starts.empty() && starts.back().codeOffset == code)
        starts.back().textOffset = position;
    else
        starts.push_back({code, position});
}

int64_t FindGlobal(const CompilerContext& context, std::string_view name) {
    return Lookup(context.globalIndex, name);
}

// Returns the first slot of the global. A name declared before keeps its slot and letter, and the
// new letter is ignored. A vector takes three slots in a row, lettered v, y and z.
int64_t DeclareGlobal(CompilerContext& context, std::string_view name, char letter, Pos position) {
    int64_t existing = FindGlobal(context, name);
    if (existing != kNoSlot) return existing;
    const uint32_t slots = letter == 'v' ? 3 : 1;
    // Tested before either table grows, so a refused declaration leaves names and letters
    // untouched and their indices in step.
    if (uint64_t(context.GlobalCount()) + slots > kMaxGlobalSlots) {
        RecordError(context, msg::TooManyGlobals, position);
        return kNoSlot;
    }
    const uint32_t first = context.globalNames.Append(slots);
    context.globalLetters.Append(slots);
    StoreName(context.globalNames[first], name);
    context.globalIndex.Set(name, first);
    if (letter == 'v') {
        context.globalLetters[first] = 'v';
        context.globalLetters[first + 1] = 'y';
        context.globalLetters[first + 2] = 'z';
        context.globalIndex.Set(std::string_view(), first + 2);  // y and z have no name
    } else {
        context.globalLetters[first] = letter;
    }
    return first;
}

int64_t DeclareGlobalArray(CompilerContext& context, std::string_view name, char letter, uint32_t elements,
                           Pos position) {
    int64_t existing = FindGlobal(context, name);
    if (elements == 0) {
        // The name's slot is given back, so the name stays undeclared; a name
        // declared before keeps its slot.
        return existing;
    }
    const uint32_t own = existing == kNoSlot ? (letter == 'v' ? 3 : 1) : 0;
    // Counts the name's own slots and the further ones together, so DeclareGlobal below cannot run
    // out of room and leave half an array.
    if (uint64_t(context.GlobalCount()) + own + (elements - 1) > kMaxGlobalSlots) {
        RecordError(context, msg::TooManyGlobals, position);
        return kNoSlot;
    }
    int64_t slot = DeclareGlobal(context, name, letter, position);
    const uint32_t first = context.globalNames.Append(elements - 1);
    context.globalLetters.Append(elements - 1);
    for (uint32_t i = 0; i < elements - 1; ++i) context.globalLetters[first + i] = letter;
    // The empty name is moved to the last slot appended. For a new int array of 4 whose name is at
    // slot 10, first is 11 and the last slot is 11 + 4 - 2 = 13.
    if (elements > 1) context.globalIndex.Set(std::string_view(), first + elements - 2);  // unnamed
    return slot;
}

void DeclareLocal(FunctionRecord& record, std::string_view name, char letter) {
    if (Lookup(record.localIndex, name) != kNoSlot) return;
    const uint32_t slots = letter == 'v' ? 3 : 1;
    const uint32_t first = record.localNames.Append(slots);
    record.localLetters.Append(slots);
    for (uint32_t i = 0; i < slots; ++i) {
        StoreName(record.localNames[first + i], name);
        record.localLetters[first + i] = letter == 'v' ? "vyz"[i] : letter;
    }
    // The index holds the last slot of the name, z for a vector; FindLocal steps back from it to
    // the first.
    record.localIndex.Set(name, first + slots - 1);
}

// Gives the first slot relative to the end of the locals, from -LocalCount() to -1. With an int a
// and then a vector p there are 4 slots: a is 0 - 4 = -4, and p is indexed at 3, stepped back to
// 1, and gives -3. A further local shifts these results, so declare them all before using one.
int64_t FindLocal(const FunctionRecord& record, std::string_view name) {
    int64_t slot = Lookup(record.localIndex, name);
    if (slot == kNoSlot) return kNoSlot;
    if (record.localLetters[uint32_t(slot)] == 'z') slot -= 2;
    return slot - int64_t(record.LocalCount());
}

// A local hides a global of the same name. The sign tells them apart: locals are negative, global
// slots count from 0.
int64_t FindVariable(const FunctionRecord& record, std::string_view name) {
    int64_t local = FindLocal(record, name);
    if (local != kNoSlot) return local;
    return FindGlobal(*record.owner, name);
}

FunctionRecord& NewFunctionRecord(CompilerContext& context) {
    // Records are held by pointer, so the returned reference stays valid when the vector grows.
    // The name index is not touched here; FindFunction sees the record once its name has been set
    // there.
    context.functions.push_back(std::make_unique<FunctionRecord>());
    FunctionRecord& record = *context.functions.back();
    record.owner = &context;
    record.localLetters.Append(0);
    return record;
}

FunctionRecord* FindFunction(CompilerContext& context, std::string_view name) {
    if (name.empty() || name.size() > size_t(kNameLength)) return nullptr;
    const uint32_t index = context.functionIndex.Find(name);
    return index == NameIndex::kMissing ? nullptr : context.functions[index].get();
}

// Result letters come first, then the locals in slot order: an int result with an int and a vector
// local reads "iivyz".
std::string FrameTypeString(const FunctionRecord& record) {
    std::string letters;
    // A vector result placeholder takes three cells, so the frame covers them.
    if (record.resultType == 'v')
        letters = "vyz";
    else if (record.resultType)
        letters.push_back(record.resultType);
    letters.append(record.localLetters.data, record.LocalCount());
    return letters;
}

void EmitByteSlow(EmitState& emit, uint8_t byte) {
    if (!Room(emit, 1)) return;
    emit.codeStart[emit.codeSize++] = byte;
}

// Low byte first: 0x01020304 becomes 04 03 02 01. Room is asked for all four bytes at once, so the
// field is written whole or not at all.
void EmitInt32(EmitState& emit, int32_t value) {
    if (!Room(emit, 4)) return;
    const uint32_t bits = uint32_t(value);
    for (int i = 0; i < 4; ++i) emit.codeStart[emit.codeSize++] = uint8_t(bits >> (8 * i));
}

// Picks the shortest form that holds the value: 100 takes two bytes, 300 takes three (LOADSHORT 2C
// 01), 70000 takes five.
void EmitInteger(EmitState& emit, int32_t value) {
    if (value >= -128 && value <= 127) {
        EmitByte(emit, op::LOADBYTE);
        EmitByte(emit, uint8_t(int8_t(value)));
    } else if (value >= -32768 && value <= 32767) {
        EmitByte(emit, op::LOADSHORT);
        const uint16_t bits = uint16_t(int16_t(value));
        EmitByte(emit, uint8_t(bits));
        EmitByte(emit, uint8_t(bits >> 8));
    } else {
        EmitByte(emit, op::LOAD);
        EmitInt32(emit, value);
    }
}

void EmitFloat(EmitState& emit, float value) {
    int32_t bits;
    // Copies the bit pattern and does not convert the value: 1.0f is emitted as 0x3F800000.
    std::memcpy(&bits, &value, sizeof bits);
    EmitByte(emit, op::LOADFLOAT);
    EmitInt32(emit, bits);
}

void PatchInt32(EmitState& emit, uint32_t field, int32_t value) {
    if (uint64_t(field) + 4 > emit.codeSize) return;  // nothing was emitted there
    const uint32_t bits = uint32_t(value);
    for (int i = 0; i < 4; ++i) emit.codeStart[field + i] = uint8_t(bits >> (8 * i));
}

void PatchJump(EmitState& emit, uint32_t field, uint32_t target) {
    // The distance counts from the field itself, not from the byte after it: field 20 with target
    // 50 stores 30, and with target 8 stores -12.
    PatchInt32(emit, field, int32_t(int64_t(target) - int64_t(field)));
}

}  // namespace compiler
