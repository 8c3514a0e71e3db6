// Any bytes as program text: the compiler must answer an image or one error
// with a position inside the text, and the listing of what compiled must
// stay within the image. The warnings pass reads the same bytes and gives
// places inside the text.
#include <cstddef>
#include <cstdint>

#include "Check.h"
#include "compiler/Compiler.h"
#include "compiler/Warnings.h"
#include "machine/Disassemble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    CompileResult result = CompileText(text, size);
    if (result.errorMessage) {
        FUZZ_CHECK(result.errorMessage[0] != '\0');
        FUZZ_CHECK(result.errorOffset >= -1 && result.errorOffset <= static_cast<int64_t>(size));
        TextLocation where = LocateOffset(text, size, result.errorOffset);
        FUZZ_CHECK(result.errorOffset == -1 || (where.line >= 1 && where.column >= 1));
    } else {
        FUZZ_CHECK(result.image.code != nullptr || result.image.size == 0);
        Disassemble(result.image.code, result.image.size);
    }
    FreeCodeImage(result.image);
    for (const Warning& w : CollectWarnings(text, size)) {
        FUZZ_CHECK(w.line >= 1 && w.column >= 1 && !w.name.empty() && !w.message.empty());
    }
    return 0;
}
