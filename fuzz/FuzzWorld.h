// What the fuzz targets share: a headless hall on one window published as
// "hall" and as the cameras' parent view, "path.exe" naming the source tree
// (so programs and figures find model/), a machine clock that moves only
// when told, a sleep that returns at once, an instruction budget per slice,
// and caps on the stages, cameras, meshes and figures one input may make,
// so that no input spends minutes building devices or reading files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/Machine.h"

struct _KelHall;

// Builds the world and registers every built-in and the compiler; later
// calls do nothing.
void FuzzWorldOnce();
_KelHall* FuzzHall();
// The source tree, ending in "/".
const std::string& FuzzSourceDirectory();
// The model folder of the source tree, ending in "/".
std::string FuzzModelDirectory();

// Moves the machine clock on.
void FuzzAdvanceClock(double seconds);

// A stage record for the object table (its handle), with a main camera on
// a small child window when `withCamera`.
int FuzzNewStage(bool withCamera);

inline constexpr uint64_t kFuzzInstructionBudget = 20000;

// Runs `image` (owned from here on) for at most `slices` slices.
void FuzzRunImage(CodeImage image, int slices);
// Ends an input: stops the program, empties the object table and gives the
// machine a fresh context table with the fuzz clock, sleep and budget, and
// opens the caps again.
void FuzzEndInput();
