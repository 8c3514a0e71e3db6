// The documents' pictures: every picture a document names is one that
// docs/pictures/pictures.txt makes and is committed; every guide program,
// reference example and example program is rendered; and what the
// docs_pictures_render test makes now (the programs run headless in the real
// zerva) matches the committed pictures within a small tolerance. Every
// tutorial step (examples/tutorials/NAME/stepK.txt) is shown as it stands in
// docs/tutorials/NAME.md with its picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#include <stb_image.h>

#include "DocFiles.h"

namespace {

using namespace docs_test;
namespace fs = std::filesystem;

struct Picture {
    std::string name;  // under docs/pictures/
    std::string program;
};

// Reads one picture from each line: its first field is the picture's name and its second the
// program. Further fields on the line are ignored here.
std::vector<Picture> Manifest() {
    std::vector<Picture> pictures;
    std::istringstream in(ReadFile(SourceDir() / "docs/pictures/pictures.txt"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Picture p;
        // A blank line yields no first field and is skipped. Since >> succeeded, the name has at
        // least one character when [0] is read.
        if (!(fields >> p.name) || p.name[0] == '#') continue;
        fields >> p.program;
        pictures.push_back(p);
    }
    return pictures;
}

// The documents the help window and the repository show, by their path
// under docs/.
std::vector<std::string> Documents() {
    std::vector<std::string> docs;
    for (const auto& entry : fs::directory_iterator(SourceDir() / "docs"))
        if (entry.path().extension() == ".md") docs.push_back(entry.path().filename().string());
    // directory_iterator throws on a folder that does not exist, so the tutorials are asked for
    // first.
    if (fs::is_directory(SourceDir() / "docs/tutorials"))
        for (const auto& entry : fs::directory_iterator(SourceDir() / "docs/tutorials"))
            if (entry.path().extension() == ".md")
                docs.push_back("tutorials/" + entry.path().filename().string());
    return docs;
}

TEST(PicturesDoc, EveryPictureADocumentNamesIsMadeAndCommitted) {
    std::set<std::string> made;
    for (const Picture& p : Manifest()) {
        // insert reports false in second when the name is already there, so one call both collects
        // the names and finds duplicates.
        EXPECT_TRUE(made.insert(p.name).second) << p.name << " is listed twice";
        EXPECT_TRUE(fs::exists(SourceDir() / p.program)) << p.name << ": no program " << p.program;
        EXPECT_TRUE(fs::exists(SourceDir() / "docs/pictures" / p.name))
            << p.name << " is not committed: cmake --build build --target zerva_update_pictures";
    }
    // Captures the target of a Markdown picture. The leading '!' keeps ordinary links out.
    static const std::regex image(R"(!\[[^\]]*\]\(([^)\s]+)\))");
    int named = 0;
    for (const std::string& doc : Documents()) {
        const std::string text = ReadFile(SourceDir() / "docs" / doc);
        const fs::path folder = fs::path(doc).parent_path();
        for (std::sregex_iterator m(text.begin(), text.end(), image), end; m != end; ++m) {
            // Turns the target into a path under docs/. "../pictures/tutorials/a/step1.png" named
            // in tutorials/a.md becomes "tutorials/../pictures/tutorials/a/step1.png" and then
            // "pictures/tutorials/a/step1.png".
            const std::string target = (folder / (*m)[1].str()).lexically_normal().generic_string();
            ++named;
            // Has to stop the test before the substr(9) below, which cuts off the 9 characters of
            // "pictures/" to get the name as the manifest writes it.
            ASSERT_EQ(target.rfind("pictures/", 0), 0u) << doc << ": " << target << " is not under pictures/";
            EXPECT_TRUE(made.count(target.substr(9)))
                << doc << " names " << target << ", which no program makes";
        }
    }
    EXPECT_GT(named, 0);
}

TEST(PicturesDoc, EveryGuideProgramReferenceExampleAndExampleIsRendered) {
    std::set<std::string> rendered;
    for (const Picture& p : Manifest()) rendered.insert(p.program);
    // Each folder is listed by itself because the iteration below does not go into subfolders. The
    // tutorials' folders are added from disk, so a new tutorial is covered without a change here.
    std::vector<std::string> folders = {"examples/guide", "examples/guide/exercises", "examples/reference",
                                        "examples"};
    for (const auto& entry : fs::directory_iterator(SourceDir() / "examples/tutorials"))
        if (entry.is_directory()) folders.push_back("examples/tutorials/" + entry.path().filename().string());
    for (const std::string& folder : folders)
        for (const auto& entry : fs::directory_iterator(SourceDir() / folder))
            if (entry.path().extension() == ".txt") {
                const std::string program = folder + "/" + entry.path().filename().string();
                EXPECT_TRUE(rendered.count(program)) << program << " has no picture in pictures.txt";
            }
}

TEST(PicturesDoc, EveryTutorialStepIsShownAsItStandsWithItsPicture) {
    int tutorials = 0;
    for (const auto& folder : fs::directory_iterator(SourceDir() / "examples/tutorials")) {
        if (!folder.is_directory()) continue;
        const std::string name = folder.path().filename().string();
        SCOPED_TRACE(name);
        ++tutorials;
        const std::string doc = ReadFile(SourceDir() / "docs/tutorials" / (name + ".md"));
        ASSERT_FALSE(doc.empty()) << "docs/tutorials/" << name << ".md";
        // Keyed by the whole line before the block, so a step is looked up by its complete mark.
        // Two blocks with the same line before them share one entry, and the later one stays.
        std::map<std::string, std::string> shown;
        for (const CodeBlock& b : CodeBlocks(doc))
            if (b.info.empty()) shown[b.lineBefore] = b.code;
        int steps = 0;
        // Steps are numbered from 1 without a gap, and the count ends at the first number missing.
        // With step1, step2 and step4 on disk, steps is 2; showing step4 in the document then
        // makes the size comparison below fail.
        for (int k = 1; fs::exists(folder.path() / ("step" + std::to_string(k) + ".txt")); ++k) {
            ++steps;
            const std::string step = "step" + std::to_string(k);
            const std::string file = "examples/tutorials/" + name + "/" + step + ".txt";
            const auto code = shown.find("<!-- file: " + file + " -->");
            ASSERT_NE(code, shown.end()) << file << " is not shown";
            EXPECT_EQ(code->second, ReadFile(SourceDir() / file)) << file << " differs from the tutorial";
            // The path ends with the dot, and the search adds the extension and the link's closing
            // parenthesis, so "step1." cannot be met by the picture of step10. Either a still or
            // an animation will do.
            const std::string picture = "../pictures/tutorials/" + name + "/" + step + ".";
            EXPECT_TRUE(doc.find(picture + "png)") != std::string::npos ||
                        doc.find(picture + "gif)") != std::string::npos)
                << file << " has no picture";
        }
        EXPECT_GE(steps, 2) << "a tutorial is a sequence of steps";
        // Each step was found in shown above, so equal sizes mean that the document shows no
        // program besides them.
        EXPECT_EQ(shown.size(), size_t(steps)) << "every program shown is a step";
    }
    EXPECT_GE(tutorials, 3);
}

// A text block after a line naming --globals shows what the program just
// before it leaves: each of its lines is a line of that program's .globals.
TEST(PicturesDoc, EveryGlobalsOutputShownIsWhatTheProgramLeaves) {
    std::map<std::string, std::string> globalsOf;  // program -> its .globals
    for (const Picture& p : Manifest())
        if (fs::path(p.name).extension() == ".globals")
            globalsOf[p.program] = ReadFile(SourceDir() / "docs/pictures" / p.name);
    static const std::regex marker(R"(<!-- file: (\S+) -->)");
    // Matches a link to a program, as in (../examples/guide/exercises/NAME.txt). Output can thus
    // follow a program that the document links to without showing its code.
    static const std::regex solution(R"(\((?:\.\./)+(examples/\S+\.txt)\))");
    int checked = 0;
    for (const std::string& doc : Documents()) {
        std::istringstream in(ReadFile(SourceDir() / "docs" / doc));
        // program is the last one marked or linked outside a fence, and before is the last line
        // there that was not empty. Both carry over from line to line, so their order in the
        // document decides which program an output belongs to.
        std::string program, before;
        bool inFence = false, checking = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("```", 0) == 0) {
                inFence = !inFence;
                // inFence has just been switched, so it is true only on an opening line. On a
                // closing line checking becomes false, which ends the block.
                checking = inFence && line == "```text" && before.find("--globals") != std::string::npos &&
                           !program.empty();
                if (checking) {
                    ++checked;
                    EXPECT_TRUE(globalsOf.count(program)) << doc << ": " << program << " has no .globals";
                }
                continue;
            }
            std::smatch m;
            if (!inFence && std::regex_search(line, m, marker)) program = m[1];
            // Tested after the mark, so on a line that has both, the link decides.
            if (!inFence && std::regex_search(line, m, solution)) program = m[1];
            if (checking) {
                // Compares whole lines, as the added line ends show. For a program without a
                // .globals file, [] gives an empty text, so the lines of its block fail here as
                // well.
                EXPECT_NE(("\n" + globalsOf[program]).find("\n" + line + "\n"), std::string::npos)
                    << doc << ": " << program << " does not leave " << line;
            }
            // Blank lines are passed over, so the line naming --globals may stand some blank lines
            // above the block. Lines inside fences are not remembered and cannot announce an
            // output.
            if (!inFence && !line.empty()) before = line;
        }
    }
    // Guards against the marker or the wording of the documents changing so that no block is
    // checked any more.
    EXPECT_GE(checked, 4);
}

// Decoded pixels, four bytes each, rows without padding. Frame f starts at byte f * width * height
// * 4. A count of 0 means the file could not be read or decoded.
struct Frames {
    int width = 0, height = 0, count = 0;
    std::vector<unsigned char> rgba;  // count frames one after another
};

// Reads a GIF as all its frames and other files as a single frame. Both are asked for as four
// channels, whatever the file holds, so two results can be compared byte by byte.
Frames Decode(const fs::path& path) {
    Frames f;
    const std::string bytes = ReadFile(path);
    if (bytes.empty()) return f;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int channels = 0;
    stbi_uc* pixels = nullptr;
    if (path.extension() == ".gif") {
        // stb_image allocates the table of frame delays. It is not compared, only released.
        int* delays = nullptr;
        pixels = stbi_load_gif_from_memory(data, int(bytes.size()), &delays, &f.width, &f.height, &f.count,
                                           &channels, 4);
        stbi_image_free(delays);
    } else {
        pixels = stbi_load_from_memory(data, int(bytes.size()), &f.width, &f.height, &channels, 4);
        f.count = 1;
    }
    // Returns a fresh Frames instead of f, because count was already set to 1 for a still picture.
    // The caller tells failure by a count of 0.
    if (!pixels) return {};
    // size_t comes first, so the whole product is computed in that type and a long animation does
    // not overflow int.
    f.rgba.assign(pixels, pixels + size_t(f.width) * f.height * 4 * f.count);
    stbi_image_free(pixels);
    return f;
}

// Pictures differ "beyond a small tolerance" when, in any frame, the mean
// difference of the channels passes 1.5 (of 255) or more than 0.3% of the
// pixels differ by more than 48 in a channel: a moved, turned or missing
// object, another colour or size. A few edge pixels may differ.
TEST(PicturesDoc, RenderedPicturesMatchTheCommittedOnes) {
    // The pictures compared here are made by another test, which must have run before this one.
    const fs::path rendered = BinaryDir() / "docs-pictures";
    ASSERT_TRUE(fs::is_directory(rendered)) << "the docs_pictures_render test makes " << rendered;
    for (const Picture& p : Manifest()) {
        SCOPED_TRACE(p.name);
        const fs::path now = rendered / p.name;
        const fs::path committed = SourceDir() / "docs/pictures" / p.name;
        ASSERT_TRUE(fs::exists(now)) << p.program << " made no " << p.name;
        // Globals are text and have no tolerance: they must be equal to the byte.
        if (now.extension() == ".globals") {
            EXPECT_EQ(ReadFile(now), ReadFile(committed))
                << p.program << " leaves other globals now: zerva_update_pictures, then zerva_update_docs";
            continue;
        }
        const Frames a = Decode(now), b = Decode(committed);
        ASSERT_GT(a.count, 0) << now << " is no picture";
        ASSERT_GT(b.count, 0) << committed << " is no picture";
        // Sizes and frame counts must agree before the loops, which index both buffers with the
        // dimensions of a.
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        ASSERT_EQ(a.count, b.count) << "frames";
        // For a picture of 100 by 50 this is 20000 bytes. A frame then passes with a sum of
        // differences up to 30000 and with up to 15 of its 5000 pixels far off.
        const size_t frameBytes = size_t(a.width) * a.height * 4;
        for (int f = 0; f < a.count; ++f) {
            double sum = 0;
            size_t far = 0;
            for (size_t px = f * frameBytes; px < (f + 1) * frameBytes; px += 4) {
                // The largest difference among the pixel's four channels, so a pixel counts once
                // in far however many of its channels differ.
                int most = 0;
                for (size_t c = px; c < px + 4; ++c) {
                    const int d = std::abs(int(a.rgba[c]) - int(b.rgba[c]));
                    sum += d;
                    most = std::max(most, d);
                }
                if (most > 48) ++far;
            }
            // Judged frame by frame, so that one wrong frame is not averaged away in a long
            // animation. The mean includes alpha: where alpha is equal in both, 1.5 over four
            // channels is 2 over the three colours.
            EXPECT_LE(sum / double(frameBytes), 1.5) << p.program << " draws frame " << f << " otherwise now";
            EXPECT_LE(double(far) / double(frameBytes / 4), 0.003)
                << p.program << " draws frame " << f << " otherwise now";
        }
    }
}

}  // namespace
