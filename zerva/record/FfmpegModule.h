// The entry points of libzerva-ffmpeg.so, the module that encodes videos
// and GIFs (FfmpegRecording.cpp), as Recording.cpp looks them up.
#pragma once

#include <string>

#include "record/Recording.h"

// Starts encoding pictures of `settings` (size and rate already checked)
// as `kind` into the file `temporary`; `target` is the name the file will
// have, for messages. Null, with `error` set, when FFmpeg cannot start.
// The recording's Finish leaves the temporary complete and closed; giving
// it its name is the caller's. Delete the recording with `delete`.
using ZervaFfmpegOpenFunction = Recording* (*)(const RecordingSettings* settings, RecordingKind kind,
                                               const char* temporary, const char* target, std::string* error);
// FFmpeg's own log on standard error (level "info"), or none.
using ZervaFfmpegSetLogFunction = void (*)(bool verbose);
