// The fighter's ADF file reads without a skipped statement and is a standing
// humanoid of at least twelve parts: a top-level "body" with a head, two arms
// of three parts and two legs of three parts, every part its own X file from
// model/, one part textured with an image in model/ and one with a reflex.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "ModelFiles.h"
#include "figure/Figure.h"

namespace {

using model_test::FilesWithExtension;
using model_test::ModelDir;
using model_test::ReadFile;

TEST(FigureFileTest, EveryFigureFileReadsWithoutSkippedStatements) {
    auto files = FilesWithExtension(ModelDir(), ".adf");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::string text = ReadFile(file);
        AdfScan scan = ScanAdf(text.data(), text.size());
        EXPECT_TRUE(scan.skippedLines.empty())
            << scan.skippedLines.size() << " skipped, first at line " << scan.skippedLines[0];
        for (const AdfStatement& s : scan.statements) {
            if (s.key == AdfKey::FileName || s.key == AdfKey::Texture) {
                EXPECT_TRUE(std::filesystem::is_regular_file(ModelDir() / s.text))
                    << "line " << s.line << ": " << s.text;
            }
            if (s.key == AdfKey::PartName) {
                EXPECT_FALSE(s.cleared) << "line " << s.line;
            }
        }
    }
}

TEST(FigureFileTest, FighterIsAHumanoidTree) {
    std::string text = ReadFile(ModelDir() / "fighter.adf");
    AdfScan scan = ScanAdf(text.data(), text.size());

    // What each part is given, by dotted name.
    struct Given {
        std::string file;
        bool placed = false, turned = false, coloured = false, textured = false, reflex = false;
    };
    std::map<std::string, Given> parts;
    std::string current;
    std::set<std::string> files;
    for (const AdfStatement& s : scan.statements) {
        switch (s.key) {
            case AdfKey::PartName: current = s.text; break;
            case AdfKey::FileName:
                parts[current].file = s.text;
                EXPECT_TRUE(files.insert(s.text).second) << s.text << " used twice";
                break;
            case AdfKey::Position: parts[current].placed = true; break;
            case AdfKey::Quaternion:
            case AdfKey::Direction: parts[current].turned = true; break;
            case AdfKey::BaseColor: parts[current].coloured = true; break;
            case AdfKey::Texture: parts[current].textured = true; break;
            case AdfKey::Reflex: parts[current].reflex = true; break;
            default: break;
        }
    }

    const char* tree[] = {
        "body",
        "body.head",
        "body.larm",
        "body.larm.lforearm",
        "body.larm.lforearm.lhand",
        "body.rarm",
        "body.rarm.rforearm",
        "body.rarm.rforearm.rhand",
        "body.lthigh",
        "body.lthigh.lshin",
        "body.lthigh.lshin.lfoot",
        "body.rthigh",
        "body.rthigh.rshin",
        "body.rthigh.rshin.rfoot",
    };
    int textured = 0, reflex = 0;
    for (const char* path : tree) {
        SCOPED_TRACE(path);
        ASSERT_EQ(parts.count(path), 1u);
        const Given& g = parts[path];
        EXPECT_FALSE(g.file.empty());
        EXPECT_TRUE(g.placed);
        EXPECT_TRUE(g.turned);
        EXPECT_TRUE(g.coloured);
        textured += g.textured;
        reflex += g.reflex;
    }
    EXPECT_EQ(parts.size(), std::size(tree));
    EXPECT_GE(textured, 1);
    EXPECT_GE(reflex, 1);
}

}  // namespace
