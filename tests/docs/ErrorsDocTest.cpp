// docs/errors.md against the compiler: it has one entry for every message
// the compiler can record (the messages are read from the compiler's own
// header, so a new message without an entry fails here), and each entry's
// example program fails to compile with exactly that message.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "DocFiles.h"
#include "compiler/Compiler.h"
#include "compiler/Warnings.h"

namespace {

using namespace docs_test;

std::set<std::string> CompilerMessages() {
    const std::string header = ReadFile(SourceDir() / "zerva/compiler/src/CompilerParts.h");
    static const std::regex message(R"re(inline constexpr char \w+\[\] = "(.*)";)re");
    std::set<std::string> messages;
    for (std::sregex_iterator m(header.begin(), header.end(), message), end; m != end; ++m)
        messages.insert((*m)[1]);
    return messages;
}

struct ErrorEntry {
    std::string body;
    std::string example;  // empty: the entry describes its example in words
};

// The entries of errors.md: the compile errors, or (`warnings`) the entries
// of its Warnings section, headed by the warnings' names.
std::map<std::string, ErrorEntry> ParseErrors(bool warnings = false) {
    std::map<std::string, ErrorEntry> entries;
    std::string part;
    for (const Section& s : SplitSections(ReadFile(SourceDir() / "docs/errors.md"))) {
        if (s.level == 2) part = s.title;
        if (s.level != 3 || (part == "Warnings") != warnings) continue;
        if (warnings) {
            ErrorEntry e{s.body, {}};
            for (const CodeBlock& b : CodeBlocks(s.body)) e.example += b.code;
            EXPECT_TRUE(entries.emplace(s.title, e).second) << s.title;
            continue;
        }
        EXPECT_TRUE(s.title.size() >= 2 && s.title.front() == '"' && s.title.back() == '"')
            << "an entry's heading is its message in double quotes: " << s.title;
        ErrorEntry e{s.body, {}};
        for (const CodeBlock& b : CodeBlocks(s.body)) e.example += b.code;
        EXPECT_TRUE(entries.emplace(s.title.substr(1, s.title.size() - 2), e).second) << s.title;
    }
    return entries;
}

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Messages whose programs are too long to print: the entry says in words what
// the program is, and the program is made here.
const std::map<std::string, std::function<std::string()>>& GeneratedPrograms() {
    static const std::map<std::string, std::function<std::string()>> programs = {
        {"Variable Size is limited  to length of 511.", [] { return "int " + std::string(512, 'a') + ";"; }},
        {"Too many local variables.",
         [] {
             std::string body;
             for (int i = 0; i < 86; ++i) body += "vector v" + std::to_string(i) + "; ";
             return "void main() { " + body + "}";
         }},
        {"Too deeply nested.", [] { return "int x = " + Repeat("(", 2001) + "1" + Repeat(")", 2001) + ";"; }},
        {"NUL character in program.", [] { return std::string("int x;\0", 7); }},
    };
    return programs;
}

// Messages the compiler records but no known program reaches: an earlier
// check always reports first. The entry says so.
const std::set<std::string> kUnreached = {
    "')' not found",  "Cannot Evaluate Value/", "'}' expected.",
    "expecting '{'.", "expecting '}'.",         "Program too large.",
};

TEST(ErrorsDoc, EveryCompilerMessageHasOneEntryAndNoOther) {
    const std::set<std::string> messages = CompilerMessages();
    ASSERT_GE(messages.size(), 40u) << "the messages are read from the compiler's header";
    const auto entries = ParseErrors();
    for (const std::string& m : messages) EXPECT_TRUE(entries.count(m)) << "no entry for \"" << m << "\"";
    for (const auto& [m, e] : entries)
        EXPECT_TRUE(messages.count(m)) << "\"" << m << "\" is no compiler message";
}

TEST(ErrorsDoc, EachExampleFailsWithItsMessage) {
    for (const auto& [message, entry] : ParseErrors()) {
        SCOPED_TRACE("\"" + message + "\"");
        if (!kUnreached.count(message)) {
            EXPECT_NE(entry.body.find("Fix: "), std::string::npos) << "the entry says how to fix it";
        }
        std::string program = entry.example;
        if (program.empty() && GeneratedPrograms().count(message)) {
            EXPECT_NE(entry.body.find("Example: "), std::string::npos) << "the entry describes its program";
            program = GeneratedPrograms().at(message)();
        }
        if (kUnreached.count(message)) {
            EXPECT_TRUE(program.empty());
            EXPECT_NE(entry.body.find("No known program."), std::string::npos);
            continue;
        }
        ASSERT_FALSE(program.empty()) << "the entry has no example program";
        CompileResult result = CompileText(program.c_str(), program.size());
        EXPECT_STREQ(result.errorMessage, message.c_str()) << program.substr(0, 200);
        FreeCodeImage(result.image);
    }
}

// Every warning has its entry in the Warnings section, with a fix and an
// example that gives exactly that warning.
TEST(ErrorsDoc, EveryWarningHasAnEntryWhoseExampleGivesIt) {
    const auto entries = ParseErrors(true);
    const std::vector<std::string>& names = WarningNames();
    for (const std::string& name : names) EXPECT_TRUE(entries.count(name)) << "no entry for " << name;
    for (const auto& [name, entry] : entries) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << "no such warning";
        EXPECT_NE(entry.body.find("Fix: "), std::string::npos) << "the entry says how to fix it";
        ASSERT_FALSE(entry.example.empty()) << "the entry has no example program";
        WarningOptions options;
        options.fileFound = [](std::string_view) { return false; };
        const std::vector<Warning> warnings =
            CollectWarnings(entry.example.c_str(), entry.example.size(), options);
        ASSERT_EQ(warnings.size(), 1u) << entry.example;
        EXPECT_EQ(warnings[0].name, name) << warnings[0].message;
    }
}

}  // namespace
