// X files through the loader process (see loader.cpp).
#pragma once

#include <sys/types.h>

#include <string>

#include "rm/rm.h"
#include "xdata.h"

namespace rm::detail {

// Reads the regular file at `path` and answers its parse (all of it, or only
// the frame or mesh named `objectName`): RM_OK with `data` filled,
// RMERR_FILENOTFOUND, RMERR_NOTFOUND for a missing object, RMERR_BADFILE for
// anything else.
Result LoadXData(const std::string& path, const char* objectName, XData* data);

// The loader process's id, or -1 while none runs.
pid_t XLoaderPid();

// How long one parse may take (60 s unless changed).
void SetXLoaderTimeout(int milliseconds);

}  // namespace rm::detail
