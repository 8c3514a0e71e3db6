// Reading a whole file as bytes, for the document and the command line.
#pragma once

#include <string>

// The bytes of the regular file at `path`; false when it is not one or
// cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out);
