// docs/builtins.md against the built-in table: every name of the table is
// described once, under an entry whose signature carries the table's
// argument and result types; the checked-in file is what the generator makes
// now; every example is its file of examples/reference/ and compiles as a
// whole program; every "see also" names an entry; and the maintainers' notes
// stay out of the page.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "DocFiles.h"
#include "compiler/Compiler.h"
#include "machine/Builtins.h"
#include "machine/Values.h"

namespace {

using namespace docs_test;

// One level 3 section of the page as ParseReference reads it. The names start with the title
// itself, followed by those on the "Names:" line, so an entry without that line still has one.
struct DocEntry {
    std::string title;
    std::string resultWord;
    std::string argumentWords;  // one letter per argument, as in the table
    std::set<std::string> names;
    std::string example;
    std::string exampleFile;
    std::vector<std::string> see;
};

// This heading ends the built-in entries for ParseReference and starts the part that the see-also
// test checks separately. It has to match the page's level 2 heading exactly.
const std::string kLanguageHeading = "Statements and operators";

// An unknown type word becomes '?' instead of vanishing, so the later arguments keep their places
// when the letters are compared with the table.
char LetterOf(const std::string& typeWord) {
    const ValueType type = TypeOfName(typeWord);
    return type == ValueType::None ? '?' : TypeLetter(type);
}

// Mistakes in the page are recorded as test failures during parsing, and the parse goes on, so a
// malformed entry fails each test that calls this. The checks are EXPECT and ADD_FAILURE because
// gtest's ASSERT macros need a function returning void.
std::map<std::string, DocEntry> ParseReference(const std::string& markdown) {
    std::map<std::string, DocEntry> entries;
    // The multiline flag lets ^ and $ match at each line of the body, so the signature may stand
    // anywhere in it but must fill its line. For `float Name(int a, vector b)` the groups are
    // "float", "Name" and "int a, vector b".
    static const std::regex signature(R"(^`(\w+) (\w+)\(([^)]*)\)`$)", std::regex::multiline);
    static const std::regex argument(R"((\w+) (\w+))");
    static const std::regex names(R"(^Names: (.*)$)", std::regex::multiline);
    static const std::regex quoted(R"(`(\w+)`)");
    static const std::regex seeAlso(R"(^See also: (.*)$)", std::regex::multiline);
    static const std::regex link(R"(\[(\w+)\]\(#(\w+)\))");
    for (const Section& s : SplitSections(markdown)) {
        if (s.level == 2 && s.title == kLanguageHeading) break;  // the language's own words
        if (s.level != 3) continue;
        DocEntry e;
        e.title = s.title;
        std::smatch m;
        if (std::regex_search(s.body, m, signature)) {
            e.resultWord = m[1];
            EXPECT_EQ(m[2], s.title) << "the signature names its entry";
            // The regex iterator keeps pointing into the string it walks, so the matched group is
            // copied to a named string that outlives the loop.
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
        for (const CodeBlock& b : CodeBlocks(s.body)) {
            // Only fences without an info string belong to the example. Several such blocks would
            // be joined, with exampleFile taken from the last.
            if (b.info != "") continue;  // the globals it leaves
            e.example += b.code;
            e.exampleFile = b.lineBefore;
        }
        if (std::regex_search(s.body, m, seeAlso)) {
            const std::string list = m[1];
            for (std::sregex_iterator l(list.begin(), list.end(), link), end; l != end; ++l) {
                e.see.push_back((*l)[1]);
                // A link's anchor must be its text in lower case, so [Name](#name) passes and
                // [Name](#Name) fails. The cast is there because tolower is undefined for negative
                // char values.
                EXPECT_EQ((*l)[2],
                          [&] {
                              std::string a = (*l)[1];
                              for (char& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
                              return a;
                          }())
                    << s.title << ": the link's anchor";
            }
        }
        EXPECT_TRUE(entries.emplace(e.title, e).second) << s.title << " is described twice";
    }
    return entries;
}

std::string ResultWord(const BuiltinRecord& r) {
    // A built-in without a result is switched on as 0, which reaches the default and gives "void"
    // whatever its resultType holds.
    switch (BuiltinHasResult(r) ? r.resultType : 0) {
        case 'i': return "int";
        case 'f': return "float";
        case 'v': return "vector";
        default: return "void";
    }
}

TEST(BuiltinsDoc, EveryBuiltinOfTheTableIsDescribedWithItsSignature) {
    const auto entries = ParseReference(ReadFile(SourceDir() / "docs/builtins.md"));
    // Maps each described name back to its entry. A failed emplace means that two entries claim
    // the same name.
    std::map<std::string, std::string> entryOfName;
    for (const auto& [title, e] : entries)
        for (const std::string& n : e.names) {
            EXPECT_TRUE(entryOfName.emplace(n, title).second) << n << " is listed under two entries";
            const BuiltinRecord* r = FindBuiltin(n);
            // This has to be an ASSERT, since the next checks dereference r.
            ASSERT_NE(r, nullptr) << n << " is described but is no built-in";
            EXPECT_EQ(e.argumentWords, r->arguments) << n << ": argument types";
            EXPECT_EQ(e.resultWord, ResultWord(*r)) << n << ": result type";
        }
    for (const BuiltinRecord& r : builtinTable)
        EXPECT_TRUE(entryOfName.count(r.name)) << r.name << " is missing";
    // The size is checked before the loops below, because their operator[] would insert any
    // missing name and change the count.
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
    // ReadFile gives an empty string for a missing file, so without this stop two absent files
    // would compare as equal.
    ASSERT_FALSE(generated.empty()) << "the build generates bin/docs/builtins.md";
    // Comparing inside EXPECT_TRUE keeps a failure down to the hint, where EXPECT_EQ would print
    // both pages.
    EXPECT_TRUE(generated == ReadFile(SourceDir() / "docs/builtins.md"))
        << "docs/builtins.md is out of date: cmake --build build --target zerva_update_docs";
}

TEST(BuiltinsDoc, EveryExampleIsAWholeProgramOfItsOwnFileAndCompiles) {
    for (const auto& [title, e] : ParseReference(ReadFile(SourceDir() / "docs/builtins.md"))) {
        SCOPED_TRACE(title);
        ASSERT_FALSE(e.example.empty()) << title << " has no example";
        const std::string file = "examples/reference/" + title + ".txt";
        EXPECT_EQ(e.exampleFile, "<!-- file: " + file + " -->");
        EXPECT_EQ(e.example, ReadFile(SourceDir() / file)) << file << " differs from the reference";
        // A result of 0 from rfind with start 0 means the text begins with this prefix, so the
        // example's first line must be a comment naming its own file.
        EXPECT_EQ(e.example.rfind("// " + title + ".txt: ", 0), 0u) << "starts by saying what it shows";
        CompileResult result = CompileText(e.example.c_str(), e.example.size());
        EXPECT_EQ(result.errorMessage, nullptr) << result.errorMessage << "\n" << e.example;
        // The image is released whether or not the compilation succeeded. The ASSERT in this loop
        // stands before CompileText, so it cannot skip this call.
        FreeCodeImage(result.image);
    }
}

TEST(BuiltinsDoc, EverySeeAlsoNamesAnEntryAndTheLanguageHasItsEntries) {
    const std::string markdown = ReadFile(SourceDir() / "docs/builtins.md");
    const auto entries = ParseReference(markdown);
    for (const auto& [title, e] : entries) {
        EXPECT_FALSE(e.see.empty()) << title << " has no see-also line";
        for (const std::string& s : e.see) {
            EXPECT_TRUE(entries.count(s)) << title << " sees " << s << ", which is no entry";
            EXPECT_NE(s, title) << title << " sees itself";
        }
    }
    // The statements and operators, each an entry the table links to, each
    // linking into the guide.
    std::set<std::string> anchors;
    bool inLanguage = false;
    for (const Section& s : SplitSections(markdown)) {
        // Each level 2 heading sets the flag anew, so entries after the language part are left out
        // again.
        if (s.level == 2) inLanguage = s.title == kLanguageHeading;
        if (!inLanguage || s.level != 3) continue;
        std::string a = s.title;
        // Only spaces are replaced and case is kept: "if else" becomes "if-else", but "If else"
        // would not match the words below.
        for (char& c : a) c = c == ' ' ? '-' : c;
        anchors.insert(a);
        EXPECT_NE(s.body.find("(guide.md#"), std::string::npos) << s.title << " links into the guide";
    }
    for (const char* word : {"if-else", "while", "for", "break-continue", "return", "arithmetic",
                             "comparisons", "logic", "assignment"})
        EXPECT_TRUE(anchors.count(word)) << word << " has no entry";
    static const std::regex link(R"(\]\(#([\w-]+)\))");
    // The text runs from the heading to the end of the page, so any in-page link after it must
    // also lead to a language entry. Links into guide.md don't match the pattern, which wants "#"
    // right after the parenthesis.
    const std::string language = markdown.substr(markdown.find("## " + kLanguageHeading));
    for (std::sregex_iterator l(language.begin(), language.end(), link), end; l != end; ++l)
        EXPECT_TRUE(anchors.count((*l)[1])) << "the table links to #" << (*l)[1];
}

TEST(BuiltinsDoc, TheUsersPageCarriesNoMaintainersNote) {
    const std::string markdown = ReadFile(SourceDir() / "docs/builtins.md");
    EXPECT_EQ(markdown.find("builtins.txt"), std::string::npos);
    // The word is searched for in the whole page, so an ordinary description that uses it fails as
    // well.
    EXPECT_EQ(markdown.find("generated"), std::string::npos);
}

}  // namespace
