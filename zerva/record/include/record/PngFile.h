// Writing a picture as a PNG file.
#pragma once

#include <string>

#include "KelWindow.h"

// Writes the picture as an 8-bit RGB PNG (alpha dropped: the 3D view is
// opaque). False when the picture is empty or the file cannot be written.
bool WritePng(const std::string& path, const KelPicture& picture);
