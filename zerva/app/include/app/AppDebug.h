// Running the document's program under the debugger, for the desktop host.
//
// AppDebugRun starts the program as the Run command does, with a debugger
// watching it; AppIdle then runs it through the debugger, and while the
// program is paused the idle step runs nothing and draws nothing, so the
// view keeps its last frame. A session ends with AppDebugStop, or by
// itself once another program runs or the program is stopped.
#pragma once

#include <string>
#include <vector>

class Debugger;

// Run with debugging: the Run command (AppRun) on `editorText`, then the new
// program runs under a debugger with breakpoints on `breakpointLines`
// (lines from 1). Answers whether it started.
bool AppDebugRun(const std::string& editorText, const std::vector<int>& breakpointLines);

// The debugger of the program AppDebugRun started, while that program is
// running, paused, or has just ended or faulted; null otherwise.
Debugger* AppDebugger();

// Stops the debugged program (its context is reset) and ends the session.
void AppDebugStop();

// For AppIdle: whether the debugger drives this idle step, and the step.
bool AppDebugOwnsIdle();
bool AppDebugIdle();
