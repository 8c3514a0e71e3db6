// A headless hall with one stage, "path.exe" naming tests/figure/data/, and a
// machine clock that moves only through AdvanceClock. Every test starts with
// an empty object table and an empty active list.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "rm/rm.h"

struct SceneObject;

class WorldFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static std::string DataDirectory();  // ends in "/"
    static void AdvanceClock(double seconds);

    // A fresh stage record; its handle.
    int NewStage();
    // LoadAdf of `file` under `parent`; fails the test when it answers -1.
    SceneObject* LoadFigure(int parent, const char* file);
    // The record of the dotted part path below `figure`, or null.
    static SceneObject* Part(SceneObject* figure, const char* path);
    // The part's frame position relative to its parent's inner frame.
    static rm::Vector LocalPosition(const SceneObject* part);
    // The inner frame's orientation quaternion relative to the part's frame.
    static rm::Quaternion LocalTurn(const SceneObject* part);

    int stage_ = -1;
};

void ExpectVector(const rm::Vector& actual, float x, float y, float z, float tolerance = 1e-4f);
// Equal up to sign (q and -q are the same turn).
void ExpectTurn(const rm::Quaternion& actual, float s, float x, float y, float z, float tolerance = 1e-4f);
