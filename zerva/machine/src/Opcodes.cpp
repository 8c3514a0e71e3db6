#include "machine/Opcodes.h"

#include <array>

namespace {

struct OpcodeInfo {
    const char* name = nullptr;
    OpcodeKind kind = OpcodeKind::Invalid;
    OperandKind operand = OperandKind::None;
};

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
