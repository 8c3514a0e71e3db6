// The headless runner's watch (--watch-at LINE, --watch-limit N): each time
// the statement at LINE starts, the call stack and the variables are printed;
// after N stops the program runs on unwatched.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "debugger/Debugger.h"

class HeadlessWatch {
public:
    // Watches the active context, which runs `program` compiled from `text`;
    // without a line (0) nothing is watched and RunSlice is the machine's own.
    HeadlessWatch(const std::string& text, const CompileResult& program, int line, long limit,
                  std::FILE* out);
    // The line watched (the first at or after the one asked that holds a
    // statement); 0 when none.
    int line() const { return m_line; }
    // One slice as the machine's RunSlice answers it, printing every stop on
    // the way.
    SliceResult RunSlice();

private:
    std::unique_ptr<Debugger> m_debugger;
    int m_line = 0;
    long m_left = 0;
    std::FILE* m_out;
};

// The --listing text: the disassembly with each statement's source line.
std::string SourceListing(const std::string& text, const CompileResult& result);
