// The compiler's entry points and its registration with the machine.
#include "compiler/Compiler.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "compiler/CompilerParts.h"

CompileResult CompileText(const char* text, size_t length) {
  static const char kEmpty[] = "";
  if (!text) {
    text = kEmpty;
    length = 0;
  }
  compiler::CompilerContext context(reinterpret_cast<const uint8_t*>(text), length);
  compiler::ScanProgram(context);
  compiler::GenerateProgram(context);
  if (context.codeOverflow) compiler::RecordError(context, compiler::msg::TooLarge, compiler::kNone);
  CompileResult result;
  result.image.size = context.emit.codeSize;
  result.image.code = context.ReleaseCode();
  result.errorMessage = context.errorMessage;
  result.errorOffset = context.errorMessage ? context.errorPosition : -1;
  if (result.errorOffset > context.emit.textLength) result.errorOffset = context.emit.textLength;
  result.statements = std::move(context.statements);
  return result;
}

namespace {

CodeImage CompileForMachine(const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  CompileResult result = CompileText(text, length);
  if (result.errorMessage) {
    RecordCompileError(result.errorMessage,
                       result.errorOffset >= 0 && text ? text + result.errorOffset : nullptr);
  }
  return result.image;
}

const bool registeredAtStartUp = (RegisterCompiler(), true);

}  // namespace

void RegisterCompiler() {
  (void)registeredAtStartUp;
  SetCompiler(&CompileForMachine);
}

int64_t TextOffsetOfCode(const std::vector<StatementStart>& statements, uint32_t codeOffset) {
  auto after = std::upper_bound(statements.begin(), statements.end(), codeOffset,
                                [](uint32_t offset, const StatementStart& s) { return offset < s.codeOffset; });
  if (after == statements.begin()) return -1;
  return std::prev(after)->textOffset;
}

TextLocation LocateOffset(const char* text, size_t length, int64_t offset) {
  TextLocation location;
  if (offset < 0 || !text) return location;
  const void* nul = length ? std::memchr(text, 0, length) : nullptr;
  if (nul) length = size_t(static_cast<const char*>(nul) - text);
  const size_t end = offset > int64_t(length) ? length : size_t(offset);
  location.line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++location.line;
      lineStart = i + 1;
    }
  }
  location.column = int(end - lineStart) + 1;
  return location;
}
