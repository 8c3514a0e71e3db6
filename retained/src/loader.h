// X files and texture images through the loader process (see loader.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rm/rm.h"
#include "xdata.h"

namespace rm::detail {

// Reads the regular file at `path` and answers its parse (all of it, or only
// the frame or mesh named `objectName`): RM_OK with `data` filled,
// RMERR_FILENOTFOUND, RMERR_NOTFOUND for a missing object, RMERR_BADFILE for
// anything else.
Result LoadXData(const std::string& path, const char* objectName, XData* data);

// A decoded image: pixels 0xAARRGGBB, rows from the top.
struct LoadedImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Decodes the regular image file at `path` (BMP, PPM/PGM, PNG, TGA, JPEG):
// RM_OK with `image` filled, RMERR_FILENOTFOUND, or RMERR_BADFILE for
// anything else (a damaged file, a side over 16384 pixels, a FIFO or device).
Result LoadImage(const std::string& path, LoadedImage* image);

// Why the last LoadXData of this thread failed (None when it did not).
ModelProblem LastLoadProblem();

// How many requests the loader process has answered: parses and decodes
// that did not come from the cache.
uint64_t LoaderRequests();

// The loader process's id, or -1 while none runs.
pid_t XLoaderPid();

// How long one parse may take (60 s unless changed).
void SetXLoaderTimeout(int milliseconds);

}  // namespace rm::detail
