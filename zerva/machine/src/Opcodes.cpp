/*
 * Tells what an opcode byte is (kind, listing name, operand form) and splits single instructions
 * out of a code image. The facts sit in a 256-entry table built at compile time from ranges of
 * no-ops and the ZERVA_OPCODES list, so a uint8_t index is in range whatever its value.
 * DecodeInstruction takes the operand's form from that table and reads its bytes only after
 * checking that they lie inside the code.
 */
#include "machine/Opcodes.h"

#include <array>
#include <cstring>

namespace {

struct OpcodeInfo {
    const char* name = nullptr;
    OpcodeKind kind = OpcodeKind::Invalid;
    OperandKind operand = OperandKind::None;
};

// Bytes in neither a range nor the list stay Invalid with a null name. The list is applied last,
// so its entry replaces a no-op at the same byte.
constexpr std::array<OpcodeInfo, 256> BuildOpcodeTable() {
    std::array<OpcodeInfo, 256> t{};
    auto nop = [&](int from, int to) {
        for (int i = from; i <= to; ++i) t[i].kind = OpcodeKind::NoOp;
    };
    nop(0x30, 0x31);
    nop(0x33, 0x3F);
    nop(0x86, 0x87);
    nop(0x8A, 0x9F);
    nop(0xA3, 0xA4);
    nop(0xAF, 0xAF);
    nop(0xCA, 0xCF);
#define ZERVA_OPCODE_INFO(identifier, byte, name, operand, handler) \
    t[byte] = OpcodeInfo{name, OpcodeKind::Instruction, OperandKind::operand};
    ZERVA_OPCODES(ZERVA_OPCODE_INFO)
#undef ZERVA_OPCODE_INFO
    return t;
}

constexpr std::array<OpcodeInfo, 256> kOpcodes = BuildOpcodeTable();

}  // namespace

OpcodeKind KindOfOpcode(uint8_t opcode) { return kOpcodes[opcode].kind; }
const char* OpcodeListingName(uint8_t opcode) { return kOpcodes[opcode].name; }
OperandKind OperandOfOpcode(uint8_t opcode) { return kOpcodes[opcode].operand; }

// Cut-off input returns before length is assigned, so length keeps its default.
DecodedInstruction DecodeInstruction(const uint8_t* code, size_t size, size_t pc) {
    DecodedInstruction d;
    if (code == nullptr || pc >= size) return d;
    d.opcode = code[pc];
    d.operand = OperandOfOpcode(d.opcode);
    const size_t left = size - pc - 1;  // bytes after the opcode
    size_t operand = 0;
    switch (d.operand) {
        case OperandKind::None: break;
        case OperandKind::Int8:
            operand = 1;
            if (left >= 1) d.value = static_cast<int8_t>(code[pc + 1]);
            break;
        case OperandKind::Int16:
            operand = 2;
            if (left >= 2) {
                int16_t v;
                std::memcpy(&v, code + pc + 1, 2);
                d.value = v;
            }
            break;
        case OperandKind::Int32:
        case OperandKind::Float32:
        case OperandKind::Offset32:
            operand = 4;
            if (left >= 4) std::memcpy(&d.value, code + pc + 1, 4);
            break;
        case OperandKind::Text: {
            // With the letters "iv" and their NUL, textLength is 2, operand 3 and length 4;
            // without a NUL, textLength is all that is left.
            const void* nul = std::memchr(code + pc + 1, 0, left);
            d.textLength =
                static_cast<uint32_t>(nul ? static_cast<const uint8_t*>(nul) - (code + pc + 1) : left);
            if (nul == nullptr) return d;
            operand = d.textLength + 1;
            break;
        }
    }
    if (operand > left) return d;
    d.length = static_cast<uint32_t>(1 + operand);
    return d;
}
