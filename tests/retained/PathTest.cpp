// File names: "\\" as "/", case-insensitive fallback per segment, search path.
#include <filesystem>
#include <chrono>
#include <fstream>

#include "Helpers.h"

using namespace rmtest;

TEST(Paths, NameRuleAndSearchPath) {
    std::string dir = ScratchDir("paths");
    std::filesystem::create_directories(dir + "/Model/Parts");
    std::ofstream(dir + "/Model/Parts/Arm.X") << "x";
    std::ofstream(dir + "/Model/arm.x") << "x";  // exact match wins over the fallback
    struct Case {
        std::string name;
        std::string expected;  // relative to dir, empty when missing
    } cases[] = {
        {dir + "/Model/Parts/Arm.X", "/Model/Parts/Arm.X"},
        {dir + "\\model\\parts\\ARM.x", "/Model/Parts/Arm.X"},
        {dir + "/Model/arm.x", "/Model/arm.x"},
        {dir + "/MODEL/ARM.X", "/Model/arm.x"},  // first case-insensitive match
        {dir + "/Model/Parts/Leg.x", ""},
        {dir + "/Model/Parts/Arm.X/more", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string got = rm::ResolvePath(c.name);
        if (c.expected.empty()) {
            EXPECT_EQ(got, "") << c.name;
        } else {
            ASSERT_FALSE(got.empty()) << c.name;
            EXPECT_TRUE(std::filesystem::equivalent(got, dir + c.expected)) << c.name << " -> " << got;
        }
    }
    // Relative names through the search path, in order.
    rm::Root* root = nullptr;
    rm::Direct3DRMCreate(&root);
    root->AddSearchPath((dir + "\\Model\\Parts").c_str());
    root->AddSearchPath((dir + "/model").c_str());
    std::string all;
    root->GetSearchPath(&all);
    EXPECT_EQ(all, dir + "\\Model\\Parts;" + dir + "/model");
    EXPECT_TRUE(std::filesystem::equivalent(root->ResolvePath("arm.x"), dir + "/Model/Parts/Arm.X"));
    EXPECT_TRUE(std::filesystem::equivalent(root->ResolvePath("Parts\\arm.x"), dir + "/Model/Parts/Arm.X"));
    EXPECT_EQ(root->ResolvePath("nothing.x"), "");
    root->SetSearchPath("a;b;;c");
    EXPECT_EQ(root->SearchPaths().size(), 3u);
    root->Release();
}

// The entries of a folder read for a case-insensitive match are read again
// once the folder changes, also when it was read long after its last change.
TEST(Paths, AChangedFolderIsReadAgain) {
    const std::string dir = ScratchDir("paths-changed");
    std::filesystem::create_directories(dir + "/old");
    std::ofstream(dir + "/old/First.x") << "x";
    std::filesystem::last_write_time(dir + "/old",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    EXPECT_FALSE(rm::ResolvePath(dir + "/old/first.x").empty());
    EXPECT_TRUE(rm::ResolvePath(dir + "/old/second.x").empty());
    std::ofstream(dir + "/old/Second.X") << "x";
    EXPECT_FALSE(rm::ResolvePath(dir + "/old/second.x").empty());
    std::filesystem::remove(dir + "/old/First.x");
    EXPECT_TRUE(rm::ResolvePath(dir + "/old/first.x").empty());
    // The names a program gives, in the folders in turn.
    std::vector<std::string> lookedIn;
    EXPECT_EQ(rm::FindNamedFile("SECOND.x", {dir + "/none", dir + "/old"}, &lookedIn), dir + "/old/Second.X");
    EXPECT_TRUE(lookedIn.empty());
    EXPECT_EQ(rm::FindNamedFile("third.x", {dir + "/none", dir + "/old", dir + "/old/"}, &lookedIn), "");
    EXPECT_EQ(lookedIn, (std::vector<std::string>{dir + "/old"}));
    EXPECT_EQ(rm::FindNamedFile("D:\\old\\Second.X", {dir}), "");
    // A name that begins with a backslash is relative, as it always was.
    EXPECT_EQ(rm::FindNamedFile("\\OLD\\second.x", {dir}), dir + "/old/Second.X");
}
