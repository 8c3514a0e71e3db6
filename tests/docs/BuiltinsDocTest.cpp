// docs/builtins.md against the built-in table: every name of the table is
// described once, under an entry whose signature carries the table's
// argument and result types; the checked-in file is what the generator makes
// now; and every example compiles.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "DocFiles.h"
#include "compiler/Compiler.h"
#include "machine/Builtins.h"

namespace {

using namespace docs_test;

struct DocEntry {
    std::string title;
    std::string resultWord;
    std::string argumentWords;  // one letter per argument, as in the table
    std::set<std::string> names;
    std::string example;
};

char LetterOf(const std::string& typeWord) {
    if (typeWord == "int") return 'i';
    if (typeWord == "float") return 'f';
    if (typeWord == "vector") return 'v';
    if (typeWord == "string") return 's';
    return '?';
}

std::map<std::string, DocEntry> ParseReference(const std::string& markdown) {
    std::map<std::string, DocEntry> entries;
    static const std::regex signature(R"(^`(\w+) (\w+)\(([^)]*)\)`$)", std::regex::multiline);
    static const std::regex argument(R"((\w+) (\w+))");
    static const std::regex names(R"(^Names: (.*)$)", std::regex::multiline);
    static const std::regex quoted(R"(`(\w+)`)");
    for (const Section& s : SplitSections(markdown)) {
        if (s.level != 3) continue;
        DocEntry e;
        e.title = s.title;
        std::smatch m;
        if (std::regex_search(s.body, m, signature)) {
            e.resultWord = m[1];
            EXPECT_EQ(m[2], s.title) << "the signature names its entry";
            const std::string list = m[3];
            for (std::sregex_iterator a(list.begin(), list.end(), argument), end; a != end; ++a)
                e.argumentWords += LetterOf((*a)[1]);
        } else {
            ADD_FAILURE() << s.title << " has no signature line";
        }
        e.names.insert(s.title);
        if (std::regex_search(s.body, m, names)) {
            const std::string list = m[1];
            for (std::sregex_iterator n(list.begin(), list.end(), quoted), end; n != end; ++n)
                e.names.insert((*n)[1]);
        }
        for (const CodeBlock& b : CodeBlocks(s.body)) e.example += b.code;
        EXPECT_TRUE(entries.emplace(e.title, e).second) << s.title << " is described twice";
    }
    return entries;
}

std::string ResultWord(const BuiltinRecord& r) {
    switch (BuiltinHasResult(r) ? r.resultType : 0) {
        case 'i': return "int";
        case 'f': return "float";
        case 'v': return "vector";
        default: return "void";
    }
}

TEST(BuiltinsDoc, EveryBuiltinOfTheTableIsDescribedWithItsSignature) {
    const auto entries = ParseReference(ReadFile(SourceDir() / "docs/builtins.md"));
    std::map<std::string, std::string> entryOfName;
    for (const auto& [title, e] : entries)
        for (const std::string& n : e.names) {
            EXPECT_TRUE(entryOfName.emplace(n, title).second) << n << " is listed under two entries";
            const BuiltinRecord* r = FindBuiltin(n);
            ASSERT_NE(r, nullptr) << n << " is described but is no built-in";
            EXPECT_EQ(e.argumentWords, r->arguments) << n << ": argument types";
            EXPECT_EQ(e.resultWord, ResultWord(*r)) << n << ": result type";
        }
    for (const BuiltinRecord& r : builtinTable)
        EXPECT_TRUE(entryOfName.count(r.name)) << r.name << " is missing";
    EXPECT_EQ(entryOfName.size(), size_t(kBuiltinCount));
    // Names sharing an opcode are one function: one entry.
    for (const BuiltinRecord& r : builtinTable)
        for (const BuiltinRecord& other : builtinTable)
            if (r.opcode == other.opcode) {
                EXPECT_EQ(entryOfName[r.name], entryOfName[other.name]) << r.name;
            }
}

TEST(BuiltinsDoc, CheckedInReferenceIsWhatTheGeneratorMakes) {
    const std::string generated = ReadFile(BinaryDir() / "bin/docs/builtins.md");
    ASSERT_FALSE(generated.empty()) << "the build generates bin/docs/builtins.md";
    EXPECT_TRUE(generated == ReadFile(SourceDir() / "docs/builtins.md"))
        << "docs/builtins.md is out of date: cmake --build build --target zerva_update_docs";
}

TEST(BuiltinsDoc, EveryExampleCompiles) {
    // The objects the examples name, as a program would have made them.
    const std::string prelude =
        "int stage; int cam; int cube; int copy; int lamp; int fighter; int head; int kick; int guard; int "
        "wave;\n"
        "void main() {\n";
    for (const auto& [title, e] : ParseReference(ReadFile(SourceDir() / "docs/builtins.md"))) {
        ASSERT_FALSE(e.example.empty()) << title << " has no example";
        const std::string program = prelude + e.example + "}\n";
        CompileResult result = CompileText(program.c_str(), program.size());
        EXPECT_EQ(result.errorMessage, nullptr) << title << ": " << result.errorMessage << "\n" << e.example;
        FreeCodeImage(result.image);
    }
}

}  // namespace
