/*
 * Turns bytecode into a text listing, one line per instruction with its byte offset, name and
 * operand. A single loop decodes at pc, appends to the string and moves on by the decoded length.
 * A byte without a listing name gets its own line, while a truncated instruction ends the listing.
 */
#include "machine/Disassemble.h"

#include <cstdio>

#include "machine/Opcodes.h"
#include "machine/Values.h"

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
            // Control bytes become four characters, so 0x07 gives \x07; bytes from 0x80 up pass
            // through unchanged.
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

}  // namespace

std::string Disassemble(const uint8_t* code, size_t size) {
    std::string out;
    if (code == nullptr) return out;
    size_t pc = 0;
    while (pc < size) {
        const DecodedInstruction d = DecodeInstruction(code, size, pc);
        out += std::to_string(pc);
        out += ": ";
        const char* name = OpcodeListingName(d.opcode);
        char buffer[32];
        if (name == nullptr) {
            std::snprintf(buffer, sizeof buffer, "%s 0x%02X",
                          KindOfOpcode(d.opcode) == OpcodeKind::NoOp ? "nop" : "invalid", d.opcode);
            out += buffer;
            out += '\n';
            // With no name to go by, just this byte is skipped and decoding resumes at the next
            // one.
            pc += 1;
            continue;
        }
        out += name;
        if (d.operand == OperandKind::Text) {
            out += ' ';
            AppendQuoted(out, code + pc + 1, d.textLength);
        }
        // Length 0 marks a truncated instruction; going on would leave pc in place and loop
        // forever. Any text operand is already listed by now.
        if (d.length == 0) {
            out += " <truncated>\n";
            return out;
        }
        switch (d.operand) {
            case OperandKind::None:
            case OperandKind::Text: break;
            case OperandKind::Int8:
            case OperandKind::Int16:
            case OperandKind::Int32: out += ' ' + std::to_string(d.value); break;
            case OperandKind::Float32: {
                out += ' ' + FloatText(CellFloat(d.value));
                break;
            }
            case OperandKind::Offset32: {
                // The offset counts from the byte after the opcode: at pc 10, -4 leads to 7. The
                // wider type keeps the sum from overflowing int.
                const long long target = static_cast<long long>(pc) + 1 + d.value;
                std::snprintf(buffer, sizeof buffer, " %+d -> %lld", d.value, target);
                out += buffer;
                break;
            }
        }
        out += '\n';
        pc += d.length;
    }
    return out;
}
