// Helpers shared by the library's own sources.
#pragma once

#include <cstddef>

namespace kelutils {

// Ends the process after reporting that `bytes` could not be allocated.
[[noreturn]] void OutOfMemory(size_t bytes);

// The byte size of a table of `entries` entries for the heap's 32-bit sizes;
// a table that cannot be expressed ends the process like exhausted memory.
unsigned TableBytes(size_t entries, size_t entrySize);

}  // namespace kelutils
