// A fresh machine and a compiled program, run with or without a debugger.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "compiler/Compiler.h"
#include "debugger/Debugger.h"
#include "machine/Machine.h"
#include "machine/Testing.h"

class DebugTest : public testing::Test {
protected:
    void SetUp() override { ResetMachineForTesting(); }
    void TearDown() override {
        debugger_.reset();
        ResetMachineForTesting();
    }

    // Compiles `text` (which must compile) and starts it; answers its context.
    MachineContext* Start(const std::string& text) {
        CompileResult result = CompileText(text.data(), text.size());
        EXPECT_EQ(result.errorMessage, nullptr) << result.errorMessage;
        program_ = MakeDebugProgram(text, result);
        EXPECT_EQ(RunCodeImage(result.image), 1);
        return ActiveContext();
    }
    // Starts `text` with a debugger attached.
    Debugger& StartDebugging(const std::string& text) {
        MachineContext* context = Start(text);
        debugger_ = std::make_unique<Debugger>(program_);
        debugger_->Attach(context);
        return *debugger_;
    }
    // Runs slices until the program pauses or ends (a bounded number).
    DebugEvent RunToStop() {
        for (int i = 0; i < 1000; ++i) {
            const DebugEvent event = debugger_->RunSlice();
            if (event != DebugEvent::Rendered && event != DebugEvent::Yielded) return event;
        }
        return DebugEvent::NotRunning;
    }

    DebugProgram program_;
    std::unique_ptr<Debugger> debugger_;
};
