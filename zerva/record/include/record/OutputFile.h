// Writing an output file so that it is either whole or not there: the
// bytes go to a temporary file in the target's folder, which is flushed to
// the disk and renamed onto the target only when everything was written.
// A failure (or the object going away uncommitted) removes the temporary;
// the target keeps what it had before.
#pragma once

#include <cstddef>
#include <string>

// Whether `path` may be written as an output: it names a regular file
// (through symbolic links) or nothing yet, in a folder that exists and is
// writable. Answers "" when it may, else the reason, e.g. "is a folder",
// "is not a regular file (a FIFO, a device or a socket)", "no folder out".
std::string OutputPathProblem(const std::string& path);

// "ENOSPC"-style failures in words: strerror's text for `error`.
std::string ErrnoText(int error);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary (".NAME.XXXXXX.part" beside `path`; a symbolic
    // link as `path` is followed to the file it names). False, with
    // Error() set, when the target does not do (see OutputPathProblem) or
    // the temporary cannot be made.
    bool Open(const std::string& path);
    // Appends bytes; false (Error() set, e.g. "No space left on device")
    // when they could not all be written.
    bool Write(const void* bytes, size_t size);
    // Flushes the temporary to the disk, closes it and renames it onto the
    // target (the target must still be a regular file or nothing). False,
    // with the temporary removed, when any of that failed.
    bool Commit();
    // Removes the temporary (nothing happens once committed).
    void Discard();

    // The temporary's name, for writers that open it themselves (FFmpeg);
    // they must have closed it before Commit.
    const std::string& TemporaryPath() const { return m_temporary; }
    const std::string& TargetPath() const { return m_target; }
    int Descriptor() const { return m_fd; }
    const std::string& Error() const { return m_error; }
    // Sets the reason of a failure found by the writer (the first one stays).
    void SetError(const std::string& error) {
        if (m_error.empty()) m_error = error;
    }

private:
    int m_fd = -1;
    int m_slot = -1;  // in the table of temporaries a signal removes
    std::string m_target, m_temporary, m_error;
};

// Removes every temporary not yet committed or discarded. Async-signal-safe:
// for a signal handler that ends the process at once.
void RemoveOutputTemporaries();
