// In-process fixture for the application core: records every user-interface
// hook call, drives a fake machine clock, and makes a fresh headless 3D view
// for each start-up.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KelWindow.h"
#include "app/App.h"

struct UiRecord {
    std::vector<std::string> messages;  // "" for a hidden message line
    std::vector<std::pair<std::string, int>> compileErrors;
    std::vector<bool> editorShown;
    std::vector<std::string> editorTexts;
    std::vector<std::string> titles;
    std::vector<std::pair<std::string, std::string>> messageBoxes;
    int focusCount = 0;
    bool editorVisible = false;
};

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh 640 x 480 headless view.
    KelWindow* NewView();
    // Start-up on a new view with `program` as the document.
    _KelHall* StartWith(const std::string& program);
    // One idle step, with the clock moved on by 1/60 s first.
    bool Idle();
    // Moves the fake clock back to its first value.
    static void RewindClock();

    static UiRecord& Ui();
    KelWindow* view_ = nullptr;
};
