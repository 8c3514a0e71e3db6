// The links between the documents: every relative link of docs/ (and of
// docs/tutorials/) leads to a file that exists, and a link to a heading
// (#anchor) to a heading of that document, named as GitHub and the help
// window name them (lower case, punctuation dropped, blanks as "-").
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "DocFiles.h"

namespace {

using namespace docs_test;
namespace fs = std::filesystem;

// "Step 2: The wave's arm" becomes "step-2-the-waves-arm". The loop variable is unsigned so that
// the bytes of UTF-8 letters compare as 0x80 and above and are kept; as negative chars they would
// be dropped.
std::string Slug(const std::string& title) {
    std::string slug;
    for (unsigned char c : title) {
        if (c >= 'A' && c <= 'Z')
            slug += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c >= 0x80)
            slug += char(c);
        else if (c == ' ')
            slug += '-';
    }
    return slug;
}

std::set<std::string> Anchors(const fs::path& doc) {
    std::set<std::string> anchors;
    for (const Section& s : SplitSections(ReadFile(doc))) anchors.insert(Slug(s.title));
    return anchors;
}

TEST(LinksDoc, EveryLinkLeadsToAFileAndHeadingThatExist) {
    std::vector<fs::path> docs;
    for (const char* folder : {"docs", "docs/tutorials"})
        for (const auto& entry : fs::directory_iterator(SourceDir() / folder))
            if (entry.path().extension() == ".md") docs.push_back(entry.path());
    // Matches from the closing bracket of the link text, so pictures count as links too. A target
    // holding a blank or a closing parenthesis is not matched.
    static const std::regex link(R"(\]\(([^)\s]+)\))");
    int links = 0;
    for (const fs::path& doc : docs) {
        std::string text;
        bool inFence = false;
        // Builds the text without its fenced code, where brackets followed by parentheses may be
        // program text and not links. A line starting with three backticks switches the state.
        for (const std::string& line : [&] {
                 std::vector<std::string> lines;
                 std::istringstream in(ReadFile(doc));
                 for (std::string l; std::getline(in, l);) lines.push_back(l);
                 return lines;
             }()) {
            if (line.rfind("```", 0) == 0) inFence = !inFence;
            if (!inFence) text += line + "\n";
        }
        for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m) {
            const std::string target = (*m)[1];
            // Web and mail addresses are left out of the check and of the count.
            if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
            ++links;
            const size_t hash = target.find('#');
            // Without a '#', hash is npos and substr gives the whole target. A target such as
            // "#arrays" gives an empty file, which stands for the document itself.
            const std::string file = target.substr(0, hash);
            // Links are relative to the document's own folder: "../guide.md" in docs/tutorials/
            // leads to docs/guide.md.
            const fs::path path = file.empty() ? doc : (doc.parent_path() / file).lexically_normal();
            ASSERT_TRUE(fs::exists(path)) << doc.filename() << " links to " << target;
            if (hash == std::string::npos) continue;
            EXPECT_TRUE(Anchors(path).count(target.substr(hash + 1)))
                << doc.filename() << " links to " << target << ", a heading that is not there";
        }
    }
    // Fails if the pattern or the fence handling stops finding links, which would otherwise pass
    // unnoticed.
    EXPECT_GT(links, 50);
}

}  // namespace
