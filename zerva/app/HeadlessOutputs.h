// The files a headless run is asked to write (--shot, --record), checked
// before the run: each must be a name zerva may write, and none may be the
// program itself or the other output.
#pragma once

#include <string>

struct HeadlessOutputNames {
    std::string program;  // the program file ("" for the demo)
    std::string shot;     // "" : none
    std::string record;   // "" : none; a numbered-PNG pattern or a file
};

// "" when the outputs may be written, else what is wrong, as
// "--shot same.txt: is the program file".
std::string HeadlessOutputProblem(const HeadlessOutputNames& names);
