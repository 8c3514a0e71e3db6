// X files and texture images through the loader process (see loader.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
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

// An image of the resident texture store (see rm::kTextureStoreBytes):
// pixels 0xAARRGGBB, rows from the top. Never changed once stored; the
// renderer keeps its copies in `gpu`.
struct StoredImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint64_t hash = 0;
    mutable void* gpu = nullptr;
};
using ImageRef = std::shared_ptr<const StoredImage>;

// The store's image of these pixels: an identical image already stored, or
// a new one when it fits the budget (cached loader answers are dropped,
// least recently used first, to make room). Null, after a notice naming
// `what`, when it does not fit.
ImageRef StoreImage(int width, int height, std::vector<uint32_t> pixels, const std::string& what);

// Decodes the regular image file at `path` (BMP, PPM/PGM, PNG, TGA, JPEG)
// into the store: RM_OK with `image` set, RMERR_FILENOTFOUND, RMERR_BADALLOC
// when it does not fit the store, or RMERR_BADFILE for anything else (a
// damaged file, a side over 16384 pixels, a FIFO or device, a loader that
// did not answer).
Result LoadImage(const std::string& path, ImageRef* image);

// The loader's own waits end at the bound the application sets (see
// rm::SetLoadWaitBound).

// Why the last LoadXData of this thread failed (None when it did not).
ModelProblem LastLoadProblem();

// How many requests the loader process has answered: parses and decodes
// that did not come from the cache.
uint64_t LoaderRequests();

// The loader process's id, or -1 while none runs.
pid_t XLoaderPid();

// How long one parse may take (60 s unless changed).
void SetXLoaderTimeout(int milliseconds);

// Bytes the loader's cache holds (files and answers, not the store's images).
size_t LoaderCacheBytes();
// Empties the loader's cache (for tests).
void ForgetLoaderCache();

// The renderer's hook for an image leaving the store.
void ReleaseImageGpu(const StoredImage* image);

}  // namespace rm::detail
