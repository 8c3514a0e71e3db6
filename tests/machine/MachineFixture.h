// Shared fixture: a fresh machine, a controlled clock and recorded sleeps.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "CodeBuilder.h"
#include "machine/Machine.h"
#include "machine/Values.h"
#include "machine/Testing.h"
#include "machine/Registration.h"

namespace fake_clock {
inline uint64_t now = 0;              // 100 ns units
inline std::vector<uint32_t> sleeps;  // requested milliseconds
inline uint64_t Now() { return now; }
inline void Sleep(uint32_t ms) {
    sleeps.push_back(ms);
    now += static_cast<uint64_t>(ms) * 10000u;
}
inline void AdvanceSeconds(double s) { now += static_cast<uint64_t>(s * 1e7 + 0.5); }
}  // namespace fake_clock

class MachineTest : public testing::Test {
protected:
    void SetUp() override {
        FreshMachine();
        SetPlayMotionsHook(nullptr);
        SetRenderSceneHook(nullptr);
        SetResetObjectsHook(nullptr);
        SetObjectPositionHook(nullptr);
    }
    // A fresh machine (all 256 records, empty string heap) on the fake clock.
    void FreshMachine() {
        ResetMachineForTesting();
        fake_clock::now = 1000000;  // arbitrary non-zero start
        fake_clock::sleeps.clear();
        SetTimeSource(fake_clock::Now);
        SetSleepFunction(fake_clock::Sleep);
        SetTimeBase();
    }
    void TearDown() override {
        for (int opcode = 0; opcode < 256; ++opcode) RegisterBuiltin(static_cast<uint8_t>(opcode), nullptr);
        ResetMachineForTesting();
    }

    // Starts a program and answers its context.
    MachineContext* Start(const CodeBuilder& code) {
        EXPECT_EQ(RunCodeImage(code.Image()), 1);
        return ActiveContext();
    }
    // Starts a program and runs one slice.
    SliceResult Run(const CodeBuilder& code) {
        context_ = Start(code);
        return RunSlice();
    }

    MachineContext* context_ = nullptr;

    int32_t TopIndex() const { return static_cast<int32_t>(context_->top - context_->valueArea); }
    int32_t Cell(int32_t i) const { return context_->valueArea[i]; }
    float CellF(int32_t i) const { return CellFloat(context_->valueArea[i]); }
    char Tag(int32_t i) const { return static_cast<char>(context_->tagArea[i]); }
    int32_t TopInt() const { return Cell(TopIndex()); }
    float TopFloat() const { return CellF(TopIndex()); }
    char TopTag() const { return Tag(TopIndex()); }
};
