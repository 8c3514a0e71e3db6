/*
 * Puts a debugger with a single breakpoint between the frame loop and the machine, and turns its
 * events back into the slice results the loop expects. m_debugger is also the state: it is set
 * only when a statement to watch was found, and once the last stop, a fault or the end drops it,
 * RunSlice goes straight to the machine.
 */
#include "HeadlessWatch.h"

HeadlessWatch::HeadlessWatch(const std::string& text, const CompileResult& program, int line, long limit,
                             std::FILE* out)
    : m_out(out) {
    MachineContext* context = ActiveContext();
    if (line <= 0 || limit <= 0 || !context || program.errorMessage) return;
    m_debugger = std::make_unique<Debugger>(MakeDebugProgram(text, program));
    m_line = m_debugger->SetBreakpoint(line, true);
    if (m_line == 0) {
        m_debugger.reset();
        return;
    }
    m_left = limit;
    m_debugger->Attach(context);
}

SliceResult HeadlessWatch::RunSlice() {
    if (!m_debugger) return ::RunSlice();
    for (;;) {
        const DebugEvent event = m_debugger->RunSlice();
        switch (event) {
            case DebugEvent::Paused:
                std::fputs(FormatStop(*m_debugger).c_str(), m_out);
                std::fflush(m_out);
                // With a limit of 2, the first stop leaves 1 and continues; the second leaves 0,
                // so the debugger goes and the machine's own slice finishes this call.
                if (--m_left <= 0) {
                    // Enough stops: the rest runs at full speed.
                    m_debugger->Detach();
                    m_debugger.reset();
                    return ::RunSlice();
                }
                m_debugger->Continue();
                continue;
            case DebugEvent::Faulted:
                std::fputs(FormatStop(*m_debugger).c_str(), m_out);
                std::fflush(m_out);
                m_debugger->Detach();
                m_debugger.reset();
                // An invalid opcode leaves the program running.
                return ActiveContext() ? SliceResult::InvalidOpcode : SliceResult::Fault;
            case DebugEvent::Rendered: return SliceResult::Rendered;
            case DebugEvent::Yielded: return SliceResult::BudgetOut;
            case DebugEvent::Ended:
            case DebugEvent::NotRunning:
                m_debugger->Detach();
                m_debugger.reset();
                // Ended is answered only when no context is left; with one still active, BudgetOut
                // keeps the caller asking for slices.
                return ActiveContext() ? SliceResult::BudgetOut : SliceResult::Ended;
        }
    }
}

std::string SourceListing(const std::string& text, const CompileResult& result) {
    return ListingWithSource(MakeDebugProgram(text, result), result.image);
}
