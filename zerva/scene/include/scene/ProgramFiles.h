// Files named by programs: "path.exe" joined with the name a program gives.
#pragma once

#include <cstdint>
#include <string>

// Reads the file "path.exe" followed directly by `name` (no separator added;
// "path.exe" ends in one), found with the rm path rule ("\\" is "/",
// segments matched case-insensitively when the name does not exist as
// written). False when `name` is null, "path.exe" is unset or empty, the
// joined name does not fit 260 bytes with its NUL, or the file is missing,
// not a regular file, larger than kMaxDataFileBytes or unreadable.
// `joined`, when given, receives the joined name as written (also on a
// failed read).
constexpr std::uintmax_t kMaxDataFileBytes = std::uintmax_t(64) << 20;
bool ReadProgramFile(const char* name, std::string* bytes, std::string* joined = nullptr);
