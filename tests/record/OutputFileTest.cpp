// OutputFile: a file is whole or not there, and an old file keeps its bytes
// until the new one is complete.
#include "record/OutputFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own, emptied first, so files from an earlier run can't change
// the entry counts. Two tests sharing a name would delete each other's files.
std::string Folder(const std::string& name) {
    const std::string folder = std::string(ZERVA_BINARY_DIR) + "/tests/record/work/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Counts direct children, dot files included, so a temporary left behind shows up whatever its
// name is.
size_t Entries(const std::string& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(OutputFile, TheTargetChangesOnlyWhenTheNewFileIsComplete) {
    const std::string folder = Folder("whole");
    const std::string target = folder + "/out.bin";
    // The stream is a nameless object that dies at the end of the statement, so "old" is flushed
    // and closed before Open looks at the target.
    std::ofstream(target) << "old";
    {
        OutputFile file;
        ASSERT_TRUE(file.Open(target)) << file.Error();
        ASSERT_TRUE(file.Write("new bytes", 9));
        EXPECT_EQ(Bytes(target), "old") << "not before Commit";
        EXPECT_TRUE(fs::exists(file.TemporaryPath()));
        // The same folder means the same file system, which a rename needs in order to replace the
        // target in one step.
        EXPECT_EQ(fs::path(file.TemporaryPath()).parent_path(), fs::path(folder));
        // Going away uncommitted: the temporary goes, the old file stays.
    }
    EXPECT_EQ(Bytes(target), "old");
    EXPECT_EQ(Entries(folder), 1u);

    OutputFile file;
    ASSERT_TRUE(file.Open(target));
    ASSERT_TRUE(file.Write("new bytes", 9));
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(Bytes(target), "new bytes");
    EXPECT_EQ(Entries(folder), 1u);
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process. With a mask of 022 the expected mode is 0666 & ~022 = 0644, where
    // mkstemp alone would give 0600.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask) << "the usual permissions, not mkstemp's";
}

// Targets that must not be replaced, before Open and between Open and
// Commit; the temporary never stays.
TEST(OutputFile, OnlyARegularFileOrANewNameIsReplaced) {
    const std::string folder = Folder("targets");
    fs::create_directories(folder + "/dir");
    mkfifo((folder + "/fifo").c_str(), 0644);
    struct Case {
        std::string path;
        const char* problem;
    } cases[] = {
        {folder + "/dir", "is a folder"},
        {folder + "/fifo", "is not a regular file"},
        {"/dev/null", "is not a regular file"},
        {folder + "/missing/x", "no folder"},
        {"", "no file name"},
    };
    // The free function and Open must refuse the same path for the same reason, so each row is
    // checked through both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_NE(OutputPathProblem(c.path).find(c.problem), std::string::npos) << OutputPathProblem(c.path);
        OutputFile file;
        EXPECT_FALSE(file.Open(c.path));
        EXPECT_NE(file.Error().find(c.problem), std::string::npos) << file.Error();
    }
    EXPECT_EQ(OutputPathProblem(folder + "/new"), "");

    // A folder put in the target's place after Open is not replaced.
    OutputFile file;
    ASSERT_TRUE(file.Open(folder + "/later"));
    ASSERT_TRUE(file.Write("x", 1));
    fs::create_directories(folder + "/later");
    EXPECT_FALSE(file.Commit());
    EXPECT_NE(file.Error().find("is a folder"), std::string::npos) << file.Error();
    EXPECT_TRUE(fs::is_directory(folder + "/later"));
    // The file object is still alive here, so it is the failed Commit that has to remove the
    // temporary, not the destructor.
    EXPECT_EQ(Entries(folder), 3u) << "dir, fifo, later: no temporary";
}

TEST(OutputFile, RemoveOutputTemporariesTakesEveryOpenOne) {
    const std::string folder = Folder("signal");
    OutputFile a, b;
    ASSERT_TRUE(a.Open(folder + "/a"));
    ASSERT_TRUE(b.Open(folder + "/b"));
    // Nothing is committed, so the two entries are the temporaries; the targets a and b don't
    // exist yet.
    EXPECT_EQ(Entries(folder), 2u);
    // Takes no argument, so it must find the open files through state they share. Both objects are
    // destroyed afterwards, when their temporaries are already gone.
    RemoveOutputTemporaries();
    EXPECT_EQ(Entries(folder), 0u);
}

}  // namespace
