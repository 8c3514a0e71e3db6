// From source text to a running program.
#include "KelUtils.h"
#include "MachineInternal.h"
#include "machine/Machine.h"

namespace {

CompilerFunction compiler = nullptr;
const char* demoProgram = nullptr;
CompileErrorDisplay errorDisplay = nullptr;

}  // namespace

// Non-null after CompileSource means that compile failed; the position, when given, points into
// the source text.
const char* compileErrorMessage = nullptr;
const char* compileErrorPosition = nullptr;

void ClearCompileError() {
    compileErrorMessage = nullptr;
    compileErrorPosition = nullptr;
}

// Keeps the pointers without copying, so both texts must outlive their use.
void RecordCompileError(const char* message, const char* position) {
    compileErrorMessage = message;
    compileErrorPosition = position;
}

void SetCompiler(CompilerFunction function) { compiler = function; }
void SetDemoProgram(const char* text) { demoProgram = text; }
void SetCompileErrorDisplay(CompileErrorDisplay display) { errorDisplay = display; }

void FreeCodeImage(CodeImage& image) {
    _KelFree(image.code);
    image = CodeImage{};
}

// Clears the old error first, so an earlier failure is not mistaken for this one; null text
// compiles as empty.
CodeImage CompileSource(const char* text) {
    ClearCompileError();
    if (compiler == nullptr) {
        RecordCompileError("No compiler.", nullptr);
        return {};
    }
    return compiler(text != nullptr ? text : "");
}

// Takes over the image: it is freed here if no context can be made, otherwise the context gets its
// code. The old program is stopped before the new context is requested. Returns 1 once dispatched,
// however the program ends.
int RunCodeImage(CodeImage image) {
    StopActiveProgram();
    // A program that ended kept its record for its scene; that scene goes now.
    ResetEndedContexts();
    MachineContext* context = VLInitialize();
    if (context == nullptr) {
        FreeCodeImage(image);
        return 0;
    }
    context->code = image.code;
    context->codeSize = image.code != nullptr ? image.size : 0;
    VLDispatch(context);
    return 1;
}

void TrialMain() {
    const char* text = demoProgram != nullptr ? demoProgram : "";
    CodeImage image = CompileSource(text);
    if (compileErrorMessage != nullptr) {
        // The offset counts from the start of the text, so an error at text + 12 gives 12; -1
        // means no position.
        int offset = compileErrorPosition != nullptr ? static_cast<int>(compileErrorPosition - text) : -1;
        if (errorDisplay) errorDisplay(text, offset);
        FreeCodeImage(image);
        return;
    }
    RunCodeImage(image);
}
