// Writing a picture as a PNG file.
#pragma once

#include <string>
#include <vector>

#include "KelWindow.h"

// The picture as the bytes of an 8-bit RGB PNG (alpha dropped: the 3D view
// is opaque). False when the picture is empty.
bool EncodePng(const KelPicture& picture, std::vector<unsigned char>* png);

// Writes the picture as a PNG file, whole or not at all (see OutputFile:
// the target keeps what it had when writing fails). False, with `error`
// saying why (e.g. "No space left on device"), when the picture is empty or
// the file cannot be written.
bool WritePng(const std::string& path, const KelPicture& picture, std::string* error = nullptr);
