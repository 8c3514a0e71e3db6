// What the fuzz targets share: a headless hall on one window published as
// "hall" and as the cameras' parent view (only for the targets that draw),
// "path.exe" naming the source tree (so programs and figures find model/),
// a machine clock that moves only when told, a sleep that returns at once,
// an instruction budget per slice, and caps on the stages, cameras, meshes,
// figures and motions one input may make, so that no input spends minutes
// building devices or reading files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/Machine.h"

struct _KelHall;
namespace rm {
class MeshBuilder;
}

// Registers every built-in and the compiler, publishes "path.exe" and sets
// the fuzz clock, sleep and budget, without any hall: the scene built-ins
// that need one answer their failure values (CreateStage -1, and with it
// every camera, light, mesh and figure), while the object table, motions
// and the string and value handling run as in a program. No X file,
// texture or device is made, so an input costs microseconds. Later calls
// do nothing.
void FuzzMachineOnce();
// FuzzMachineOnce and the world: a headless hall on one window published
// as "hall" and as the cameras' parent view. Later calls do nothing.
void FuzzWorldOnce();
_KelHall* FuzzHall();
// The source tree, ending in "/".
const std::string& FuzzSourceDirectory();
// The model folder of the source tree, ending in "/".
std::string FuzzModelDirectory();

// Checks what a loaded mesh answers against itself: its geometry's counts,
// every face's vertex and normal indices in range, its face count and box.
void FuzzCheckMeshGeometry(rm::MeshBuilder* builder);

// Moves the machine clock on.
void FuzzAdvanceClock(double seconds);

// A stage record for the object table (its handle), with a main camera on
// a small child window when `withCamera`.
int FuzzNewStage(bool withCamera);

// Per slice: enough for loops over every built-in and deep recursion, few
// enough that an input that loops for its whole budget still runs in about
// a millisecond under the sanitizers.
inline constexpr uint64_t kFuzzInstructionBudget = 5000;

// Runs `image` (owned from here on) for at most `slices` slices.
void FuzzRunImage(CodeImage image, int slices);
// Ends an input: stops the program, empties the object table and gives the
// machine a fresh context table with the fuzz clock, sleep and budget, and
// opens the caps again.
void FuzzEndInput();
// One input as program text: compiled; what compiles runs for a few slices,
// then the input ends (FuzzEndInput).
void FuzzProgramText(const uint8_t* data, size_t size);
