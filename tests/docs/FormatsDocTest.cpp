// docs/formats.md and examples/own/: the figure and motions the page shows
// are the files of examples/own/ as they stand, and the program there loads
// them by their names alone and plays them.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "DocFiles.h"

namespace {

using namespace docs_test;

const std::string kMarkPrefix = "<!-- file: ";
const std::string kMarkSuffix = " -->";

TEST(FormatsDoc, TheFilesShownAreTheExampleFilesAsTheyStand) {
    const std::string page = ReadFile(SourceDir() / "docs/formats.md");
    std::set<std::string> shown;
    for (const CodeBlock& b : CodeBlocks(page)) {
        if (b.info == "text") continue;
        ASSERT_TRUE(b.info == "adf" || b.info == "mdf") << b.info;
        const std::string& mark = b.lineBefore;
        ASSERT_EQ(mark.rfind(kMarkPrefix, 0), 0u) << "a file shown names its file:\n" << b.code;
        const std::string file =
            mark.substr(kMarkPrefix.size(), mark.size() - kMarkPrefix.size() - kMarkSuffix.size());
        EXPECT_EQ(file.substr(file.size() - 3), b.info) << file;
        EXPECT_EQ(b.code, ReadFile(SourceDir() / file)) << file << " differs from formats.md";
        shown.insert(file);
    }
    EXPECT_EQ(shown, (std::set<std::string>{"examples/own/toy.adf", "examples/own/wave.mdf",
                                            "examples/own/rest.mdf"}));
}

#ifdef ZERVA_DOCS_HAVE_PROGRAM
TEST(FormatsDoc, TheOwnFigureLoadsBesideItsProgramAndWaves) {
    // Run from another folder: the names are found beside the program.
    const ProgramRun run = RunZerva("--headless --frames 64 --globals --format json '" +
                                        (SourceDir() / "examples/own/toy.txt").string() + "'",
                                    "/");
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const std::string& output = run.output;
    const nlohmann::json results = nlohmann::json::parse(output, nullptr, false);
    ASSERT_TRUE(results.is_object()) << output;
    EXPECT_EQ(results["loadFailures"], nlohmann::json::array());
    std::map<std::string, nlohmann::json> globals;
    for (const auto& g : results["globals"]) globals[g["name"]] = g["value"];
    for (const char* handle : {"toy", "wave", "calm", "hand"})
        EXPECT_GE(globals[handle].get<int>(), 0) << handle;
    // The wave lifted the hand from below the shoulder to beside it.
    EXPECT_LT(globals["low"][1].get<double>(), 0.0);
    EXPECT_GT(globals["high"][1].get<double>(), 0.3);
    EXPECT_GT(globals["high"][0].get<double>(), globals["low"][0].get<double>() + 0.5);
}
#endif

}  // namespace
