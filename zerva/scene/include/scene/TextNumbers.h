// Number reading of the MDF and ADF readers (locale-independent).
#pragma once

#include <cstdint>

// "%f": skips leading white space, then reads an optional sign, digits with
// an optional decimal point and an optional exponent, stopping at the first
// character that cannot continue the number (or at `end`). False when no
// number starts there. Values beyond the float range become +-infinity.
bool ReadDecimal(const char* begin, const char* end, float* out);
// "%X": skips leading white space, an optional 0x or 0X, then reads
// hexadecimal digits of either case (values above 0xFFFFFFFF saturate).
// False when no digit starts there.
bool ReadHex(const char* begin, const char* end, uint32_t* out);
