// Program text as it enters zerva, from a file or from the editor: UTF-8,
// or, for bytes that are not valid UTF-8, Shift-JIS (code page 932). The
// compiler always gets UTF-8 without a byte-order mark, with the text's own
// line ends, so that strings and file names in programs read the same in
// the window, headless, in --check and --listing, and from autoexec.txt.
#pragma once

#include <string>
#include <string_view>

enum class ProgramEncoding { Utf8, ShiftJis };

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool ProgramTextIsUtf8(std::string_view bytes);
// Whether the bytes start with the UTF-8 byte-order mark EF BB BF.
bool ProgramTextHasUtf8Mark(std::string_view bytes);
// UTF-8 when the bytes are valid UTF-8 (the empty text too), else Shift-JIS.
ProgramEncoding DetectProgramEncoding(std::string_view bytes);

// Shift-JIS (code page 932: 0x5C stays a backslash) to UTF-8; each byte
// that starts no valid character becomes U+FFFD.
std::string ShiftJisToUtf8(std::string_view bytes);
// UTF-8 to Shift-JIS (code page 932). False, leaving `out` alone, when a
// character has no Shift-JIS form or the input is not valid UTF-8.
bool Utf8ToShiftJis(std::string_view utf8, std::string* out);

// The text for the compiler: UTF-8 with the byte-order mark dropped, or
// Shift-JIS converted to UTF-8; line ends are kept as they are.
std::string ProgramTextToUtf8(std::string_view bytes);

// Reads the regular file at `path` whole and converts it with
// ProgramTextToUtf8. False when it is not a regular file or cannot be read.
bool ReadProgramText(const std::string& path, std::string* text);
