// Reading a whole file as bytes, for the document and the command line.
#pragma once

#include <string>

#include <cstdint>

// The bytes of the regular file at `path`; false when it is not one, is
// larger than kMaxProgramFileBytes or cannot be read.
inline constexpr std::uintmax_t kMaxProgramFileBytes = std::uintmax_t(64) << 20;
bool ReadWholeFile(const std::string& path, std::string* out);
