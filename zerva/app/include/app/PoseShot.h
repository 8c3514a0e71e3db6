// `zerva --pose FIGURE.adf [MOTION.mdf] --shot OUT.png`: draws a figure in a
// pose without a display.
#pragma once

#include <string>
#include <vector>

// The usage lines of --pose (for --help and errors).
const char* PoseShotUsage();

// Runs the --pose command line (`args` without the program name); answers
// the exit status: 0 written, 2 wrong command line, 3 a file that cannot be
// read or a picture that cannot be written.
int RunPoseShot(const std::vector<std::string>& args);
