/*
 * Keeps at most one debugging session, tied to the program context it was attached to. AppDebugRun
 * starts the program and then builds the session. The other entry points fetch it through
 * Session(), which first drops a stale one, so a pointer from AppDebugger() may not outlive the
 * next call here. While the session owns the idle time, AppDebugIdle runs the program one slice
 * per call.
 */
#include "app/AppDebug.h"

#include <memory>

#include "KelWorld.h"
#include "app/App.h"
#include "debugger/Debugger.h"

namespace {

std::unique_ptr<Debugger> g_session;

// The session, dropped once its program is no longer the one shown: another
// program is active, or its context was reset.
Debugger* Session() {
    if (!g_session) return nullptr;
    MachineContext* context = g_session->Context();
    MachineContext* active = ActiveContext();
    const bool stale = !context || (active && active != context) || !context->valueArea;
    if (stale) g_session.reset();
    return g_session.get();
}

}  // namespace

bool AppDebugRun(const std::string& editorText, const std::vector<int>& breakpointLines) {
    // The old session goes before the start, so a failed start leaves none behind.
    g_session.reset();
    if (!AppRun(editorText)) return false;
    MachineContext* context = ActiveContext();
    if (!context) return false;
    g_session = std::make_unique<Debugger>(MakeDebugProgram(AppStartedProgramText(), AppStartedProgram()));
    for (int line : breakpointLines) g_session->SetBreakpoint(line, true);
    g_session->Attach(context);
    return true;
}

Debugger* AppDebugger() { return Session(); }

void AppDebugStop() {
    Debugger* session = Session();
    // Session() also accepts having no active context, hence this comparison before stopping.
    if (session && ActiveContext() == session->Context()) StopActiveProgram();
    g_session.reset();
}

bool AppDebugOwnsIdle() {
    Debugger* session = Session();
    if (!session) return false;
    return session->Paused() || (!session->Finished() && ActiveContext() == session->Context());
}

bool AppDebugIdle() {
    Debugger* session = Session();
    if (!session || session->Paused()) return false;  // the view keeps its last frame
    switch (session->RunSlice()) {
        case DebugEvent::Rendered:
        case DebugEvent::Ended: return true;
        case DebugEvent::Yielded: KelRenderScene(); return false;
        default: return false;
    }
}
