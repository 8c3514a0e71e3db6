// Headless scene fixture for tests that run compiled zerva programs.
//
// Shared with the figure and motion tests: include "SceneFixture.h" from
// tests/scene (add ${PROJECT_SOURCE_DIR}/tests/scene to the include path and
// tests/scene/SceneFixture.cpp to the sources, link zerva_figure and
// zerva_compiler) and derive from SceneFixture.
//
// Once per process it makes a headless top-level window and a hall on it
// and publishes "hall", "gui.cmainwindow" (the view the camera windows are
// children of) and "path.exe" (ProgramDirectory(), ending in "/"). Every
// test starts with an empty object table and a fake machine clock that only
// moves through AdvanceClock (and Sleep, which advances it instead of
// sleeping).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KelWindow.h"
#include "compiler/Compiler.h"
#include "machine/Machine.h"

struct _KelHall;
struct SceneObject;

struct Vec3 {
    float x, y, z;
};

class SceneFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The folder "path.exe" names: tests/scene/data/ of the source tree.
    static std::string ProgramDirectory();
    static _KelHall* Hall();
    static KelWindow* View();

    // Compiles `source` and starts it; fails the test (and answers false) on
    // a compile error.
    bool Start(const std::string& source);
    // Runs one slice; answers RunSlice's result.
    SliceResult Slice();
    // Runs slices until the program ends (at most `maxSlices`); answers
    // whether it ended.
    bool RunToEnd(int maxSlices = 10000);
    // Starts `source` and runs it to its end; false on a compile error or
    // when it does not end.
    bool Run(const std::string& source);
    bool Running() const;

    // Globals of the program last started, by name (an array's element by
    // its index). Valid after it returned normally; a program that calls
    // Exit has its cells freed. An unknown name fails the test.
    int32_t GlobalInt(const char* name, int element = 0) const;
    float GlobalFloat(const char* name, int element = 0) const;
    Vec3 GlobalVector(const char* name) const;

    // Moves the machine clock forward.
    static void AdvanceClock(double seconds);
    static double Now();

    MachineContext* context_ = nullptr;

private:
    // The cell of a global (and element); -1 (and a failure) when unknown.
    int CellOf(const char* name, int element) const;
    int32_t CellInt(int cell) const;
    float CellFloat(int cell) const;
    Vec3 CellVector(int cell) const;
    std::vector<GlobalSymbol> globals_;
};

// Expect two vectors to agree within `tolerance` per component.
void ExpectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-4f);
