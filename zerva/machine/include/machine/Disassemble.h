// Listing of a code image, one instruction a line:
//   "<offset>: <listing name> <operands>"
// offsets in decimal; branch operands show the offset and the target
// ("GOTO +25 -> 47"); text operands are quoted with \n, \\, \" and \xNN
// escapes. Bytes that are no instruction are listed as "nop 0xNN" or
// "invalid 0xNN"; an operand cut off by the end of the image as
// "<name> <truncated>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string Disassemble(const uint8_t* code, size_t size);
