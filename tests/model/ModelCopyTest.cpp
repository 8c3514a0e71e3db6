// The build puts an identical copy of every content file beside the program
// (<build>/bin/model/), where programs find it as "model\...".
#include <gtest/gtest.h>

#include "ModelFiles.h"

namespace {

TEST(ModelCopyTest, EveryContentFileIsCopiedBesideTheProgram) {
    const std::filesystem::path copy = std::filesystem::path(ZERVA_BINARY_DIR) / "bin" / "model";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(model_test::ModelDir())) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "CMakeLists.txt") continue;
        ++files;
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::is_regular_file(copy / name));
        EXPECT_EQ(model_test::ReadFile(copy / name), model_test::ReadFile(entry.path()));
    }
    EXPECT_GE(files, 20);
    EXPECT_FALSE(std::filesystem::exists(copy / "CMakeLists.txt"));
}

}  // namespace
