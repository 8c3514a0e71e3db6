#include "machine/Disassemble.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "machine/Opcodes.h"

namespace {

void AppendQuoted(std::string& out, const uint8_t* text, size_t length) {
    out += '"';
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = text[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string FloatText(float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string Disassemble(const uint8_t* code, size_t size) {
    std::string out;
    if (code == nullptr) return out;
    size_t pc = 0;
    while (pc < size) {
        size_t at = pc;
        uint8_t opcode = code[pc++];
        out += std::to_string(at);
        out += ": ";
        const char* name = OpcodeListingName(opcode);
        char buffer[32];
        if (name == nullptr) {
            std::snprintf(buffer, sizeof buffer, "%s 0x%02X",
                          KindOfOpcode(opcode) == OpcodeKind::NoOp ? "nop" : "invalid", opcode);
            out += buffer;
            out += '\n';
            continue;
        }
        out += name;
        auto truncated = [&] { out += " <truncated>\n"; };
        switch (OperandOfOpcode(opcode)) {
            case OperandKind::None: break;
            case OperandKind::Int8:
                if (size - pc < 1) {
                    truncated();
                    return out;
                }
                out += ' ' + std::to_string(static_cast<int8_t>(code[pc]));
                pc += 1;
                break;
            case OperandKind::Int16: {
                if (size - pc < 2) {
                    truncated();
                    return out;
                }
                int16_t value;
                std::memcpy(&value, code + pc, 2);
                out += ' ' + std::to_string(value);
                pc += 2;
                break;
            }
            case OperandKind::Int32:
            case OperandKind::Float32:
            case OperandKind::Offset32: {
                if (size - pc < 4) {
                    truncated();
                    return out;
                }
                int32_t value;
                std::memcpy(&value, code + pc, 4);
                OperandKind kind = OperandOfOpcode(opcode);
                if (kind == OperandKind::Int32) {
                    out += ' ' + std::to_string(value);
                } else if (kind == OperandKind::Float32) {
                    float f;
                    std::memcpy(&f, &value, 4);
                    out += ' ' + FloatText(f);
                } else {
                    long long target = static_cast<long long>(pc) + value;
                    std::snprintf(buffer, sizeof buffer, " %+d -> %lld", value, target);
                    out += buffer;
                }
                pc += 4;
                break;
            }
            case OperandKind::Text: {
                const void* nul = std::memchr(code + pc, 0, size - pc);
                size_t length = nul ? static_cast<const uint8_t*>(nul) - (code + pc) : size - pc;
                out += ' ';
                AppendQuoted(out, code + pc, length);
                if (nul == nullptr) {
                    truncated();
                    return out;
                }
                pc += length + 1;
                break;
            }
        }
        out += '\n';
    }
    return out;
}
