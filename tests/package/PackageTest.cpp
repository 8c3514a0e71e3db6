// The Debian package as a user gets it: its control fields, its files, and
// the program unpacked from it (dpkg-deb -x into a temporary root by the
// fixture zerva_package) running on its own, with LD_LIBRARY_PATH unset, the
// loader and the samples it carries, beside the build tree's program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>
#pragma GCC diagnostic pop

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kWork = ZERVA_PACKAGE_WORK;
const std::string kRoot = kWork + "/root";
const std::string kPackageName = std::string("zerva_") + ZERVA_VERSION + "_amd64.deb";
const std::string kPackage = kWork + "/cpack/" + kPackageName;
const std::string kInstalledZerva = kRoot + "/usr/bin/zerva";
const std::string kBuildZerva = std::string(ZERVA_BINARY_DIR) + "/bin/zerva";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh folder of this test case's own.
std::string CaseFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string folder = std::string(ZERVA_BINARY_DIR) + "/tests/package/cases/" + info->name() + "-" +
                               std::to_string(getpid());
    fs::remove_all(folder);
    fs::create_directories(folder + "/config");
    return folder;
}

struct Result {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `args` in `folder` with this process's environment less
// LD_LIBRARY_PATH (nothing may lead the program to the build tree's
// libraries) and with settings in a private folder.
Result RunIn(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_LIBRARY_PATH=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + folder + "/config");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string outPath = folder + "/stdout", errPath = folder + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Result result;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The package names in a Depends-style field, without versions and with
// each alternative as a name of its own.
std::set<std::string> PackageNames(const std::string& field) {
    std::set<std::string> names;
    std::string name;
    bool inName = true;
    for (char c : field + ",") {
        if (c == ',' || c == '|') {
            if (!name.empty()) names.insert(name);
            name.clear();
            inName = true;
        } else if (c == ' ' || c == '(') {
            if (!name.empty()) inName = false;
        } else if (c == ')') {
        } else if (inName) {
            name += c;
        }
    }
    return names;
}

// Every regular file under `folder`, relative to it.
std::set<std::string> FilesUnder(const std::string& folder) {
    std::set<std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), folder).string());
    }
    return files;
}

// A picture read as RGB.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    bool Read(const std::string& path) {
        int n = 0;
        unsigned char* data = stbi_load(path.c_str(), &width, &height, &n, 3);
        if (!data) return false;
        rgb.assign(data, data + size_t(width) * height * 3);
        stbi_image_free(data);
        return true;
    }
    // The largest channel difference of pixel (x, y) from `colour` (0xRRGGBB).
    int Distance(int x, int y, unsigned colour) const {
        const unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
        int d = 0;
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(p[k] - int((colour >> (16 - 8 * k)) & 0xFF)));
        return d;
    }
    // Pixels of the rectangle that differ from `colour` by more than 16.
    int CountUnlike(unsigned colour, int x0, int y0, int x1, int y1) const {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) count += Distance(x, y, colour) > 16;
        return count;
    }
};

// True when two pictures agree: no channel off by more than 8 except on at
// most 0.5 % of the pixels.
testing::AssertionResult SamePicture(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height)
        return testing::AssertionFailure()
               << a.width << "x" << a.height << " against " << b.width << "x" << b.height;
    int off = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(a.rgb[i + k] - b.rgb[i + k]));
        off += d > 8;
    }
    if (off * 200 > a.width * a.height)
        return testing::AssertionFailure() << off << " of " << a.width * a.height << " pixels differ";
    return testing::AssertionSuccess();
}

// The stage colour of the pictures below, and the camera window's inside.
constexpr unsigned kStageColour = 0x303038;
constexpr int kCamX0 = 10, kCamY0 = 10, kCamX1 = 630, kCamY1 = 450;

// A cube from the data folder, named as today's rule finds it from the
// installed program's folder (usr/bin/): it needs the loader.
const char kCubeProgram[] = R"(int stage;
int cam;
void main()
{
    stage = CreateStage();
    Color(stage, 0x303038);
    LoadMesh(stage, "../share/zerva/model/cube.x");
    cam = CreateCamera(stage, 10, 10, 620, 440);
    CreateLight(cam);
    Render();
}
)";

// ---------------------------------------------------------------------------

TEST(PackageFile, IsNamedAfterTheVersionAndDeclaresWhatZervaNeeds) {
    ASSERT_TRUE(fs::is_regular_file(kPackage)) << kPackage;
    const std::string folder = CaseFolder();
    const Result fields = RunIn({DPKG_DEB_PROGRAM, "-f", kPackage}, folder);
    ASSERT_EQ(fields.status, 0) << fields.err;
    std::map<std::string, std::string> control;
    for (const std::string& line : Lines(fields.out)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos && line[0] != ' ')
            control[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(control["Package"], "zerva");
    EXPECT_EQ(control["Version"], ZERVA_VERSION);
    EXPECT_EQ(control["Architecture"], "amd64");
    EXPECT_FALSE(control["Maintainer"].empty());
    EXPECT_FALSE(control["Description"].empty());

    // What the program and the loader link (found by dpkg-shlibdeps), and
    // what they load at run time (declared by hand).
    const std::set<std::string> depends = PackageNames(control["Depends"]);
    for (const char* prefix :
         {"libc6", "libstdc++", "libassimp", "zlib1g", "libsdl2-2.0", "libavcodec", "libavformat",
          "libswscale", "libavutil", "libegl1", "libqt6core6", "libqt6gui6", "libqt6widgets6",
          "libqt6printsupport6", "libegl-mesa0", "libgl1-mesa-dri", "qt6-qpa-plugins"}) {
        EXPECT_TRUE(std::any_of(depends.begin(), depends.end(),
                                [&](const std::string& name) { return name.rfind(prefix, 0) == 0; }))
            << "Depends lacks " << prefix << ": " << control["Depends"];
    }
    for (const std::string& name : depends) EXPECT_EQ(name.find("Kel"), std::string::npos) << name;
    const std::set<std::string> recommends = PackageNames(control["Recommends"]);
    EXPECT_TRUE(recommends.count("fonts-noto-cjk")) << control["Recommends"];
}

TEST(PackageFile, PutsEachPieceWhereItBelongsAndNothingElse) {
    const std::string folder = CaseFolder();
    const Result listing = RunIn({DPKG_DEB_PROGRAM, "-c", kPackage}, folder);
    ASSERT_EQ(listing.status, 0) << listing.err;
    // "-rwxr-xr-x root/root 738432 2026-12-19 18:32 ./usr/bin/zerva"
    std::map<std::string, std::string> modes;  // file -> permissions, files only
    for (const std::string& line : Lines(listing.out)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << path;
        if (mode[0] == '-')
            modes[path.substr(2)] = mode;
        else
            EXPECT_EQ(mode[0], 'd') << "only files and folders: " << line;
    }

    std::map<std::string, std::string> expected = {
        {"usr/bin/zerva", "-rwxr-xr-x"},
        {"usr/lib/zerva/zerva-xloader", "-rwxr-xr-x"},
        {"usr/lib/zerva/libKelUtils.so", "-rw-r--r--"},
        {"usr/lib/zerva/libKelRetained.so", "-rw-r--r--"},
        {"usr/lib/zerva/libKelWorld.so", "-rw-r--r--"},
        {"usr/lib/zerva/libzerva-window.so", "-rw-r--r--"},
        {"usr/lib/zerva/libzerva-ffmpeg.so", "-rw-r--r--"},
        {"usr/share/applications/zerva.desktop", "-rw-r--r--"},
        {"usr/share/icons/hicolor/128x128/apps/zerva.png", "-rw-r--r--"},
        {"usr/share/icons/hicolor/scalable/apps/zerva.svg", "-rw-r--r--"},
        {"usr/share/mime/packages/zerva.xml", "-rw-r--r--"},
    };
    // The data folder: every sample and example of the source tree, and the
    // documents as the build puts them beside the program.
    const std::string source = ZERVA_SOURCE_DIR;
    for (const std::string& f : FilesUnder(source + "/model"))
        if (f != "CMakeLists.txt") expected["usr/share/zerva/model/" + f] = "-rw-r--r--";
    for (const std::string& f : FilesUnder(source + "/examples"))
        expected["usr/share/zerva/examples/" + f] = "-rw-r--r--";
    const std::set<std::string> docs = FilesUnder(std::string(ZERVA_BINARY_DIR) + "/bin/docs");
    for (const char* f : {"guide.md", "builtins.md", "errors.md"}) EXPECT_TRUE(docs.count(f)) << f;
    for (const std::string& f : docs) expected["usr/share/zerva/docs/" + f] = "-rw-r--r--";
    EXPECT_TRUE(expected.count("usr/share/zerva/model/fighter.adf"));
    EXPECT_TRUE(expected.count("usr/share/zerva/examples/figure.txt"));

    for (const auto& [path, mode] : expected) {
        const auto found = modes.find(path);
        if (found == modes.end())
            ADD_FAILURE() << "missing " << path;
        else
            EXPECT_EQ(found->second, mode) << path;
    }
    // Nothing else: no tests, benchmarks, fuzz targets or build tools.
    for (const auto& [path, mode] : modes)
        EXPECT_TRUE(expected.count(path)) << "not to be installed: " << path;
}

TEST(UnpackedProgram, FindsItsLibrariesInsideTheTreeAndPrintsItsVersion) {
    const std::string folder = CaseFolder();
    const std::string lib = fs::canonical(kRoot + "/usr/lib/zerva").string();
    for (const std::string& file :
         {kInstalledZerva, lib + "/zerva-xloader", lib + "/libKelWorld.so", lib + "/libKelRetained.so",
          lib + "/libKelUtils.so", lib + "/libzerva-window.so", lib + "/libzerva-ffmpeg.so"}) {
        SCOPED_TRACE(file);
        const Result ldd = RunIn({"ldd", file}, folder);
        ASSERT_EQ(ldd.status, 0) << ldd.err;
        EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;
        // "\tlibKelWorld.so => /…/usr/bin/../lib/zerva/libKelWorld.so (0x…)"
        for (const std::string& line : Lines(ldd.out)) {
            const size_t kel = line.find("libKel");
            if (kel == std::string::npos || kel > 2) continue;
            const std::string name = line.substr(kel, line.find(' ', kel) - kel);
            const size_t arrow = line.find("=> ");
            ASSERT_NE(arrow, std::string::npos) << line;
            const std::string path = line.substr(arrow + 3, line.find(" (") - arrow - 3);
            EXPECT_EQ(fs::canonical(path).string(), lib + "/" + name) << line;
        }
    }
    const Result version = RunIn({kInstalledZerva, "--version"}, folder);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("zerva ") + ZERVA_VERSION + "\n");
}

TEST(UnpackedProgram, DrawsAMeshThroughTheLoaderBesideItsLibraries) {
    const std::string folder = CaseFolder();
    WriteFile(folder + "/cube.txt", kCubeProgram);
    const Result run =
        RunIn({kInstalledZerva, "--headless", "--frames", "1", "--shot", "cube.png", "cube.txt"}, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    Picture cube;
    ASSERT_TRUE(cube.Read(folder + "/cube.png"));
    ASSERT_EQ(cube.width, 640);
    EXPECT_EQ(cube.Distance(320, 50, kStageColour), 0) << "the stage's colour in the camera window";
    const int cubePixels = cube.CountUnlike(kStageColour, 270, 180, 370, 280);
    EXPECT_EQ(cubePixels, 100 * 100) << "the cube fills the middle of the view";

    // The same tree without its loader: the mesh stays empty, so the cube
    // above came from the loader in usr/lib/zerva/.
    const std::string tree = folder + "/tree";
    fs::copy(kRoot, tree, fs::copy_options::recursive);
    fs::remove(tree + "/usr/lib/zerva/zerva-xloader");
    const Result bare = RunIn(
        {tree + "/usr/bin/zerva", "--headless", "--frames", "1", "--shot", "bare.png", "cube.txt"}, folder);
    ASSERT_EQ(bare.status, 0) << bare.err;
    Picture empty;
    ASSERT_TRUE(empty.Read(folder + "/bare.png"));
    EXPECT_EQ(empty.CountUnlike(kStageColour, kCamX0, kCamY0, kCamX1, kCamY1), 0) << "no loader, no cube";
}

// Waits for names to be looked for in the installed data folder: the
// example names "model\fighter.adf", which sits in usr/share/zerva/.
TEST(UnpackedProgram, DrawsTheFigureExampleAsTheBuildTreeDoes) {
    const std::string folder = CaseFolder();
    const std::vector<std::string> options = {"--headless", "--frames", "30", "--shot"};
    std::vector<std::string> installed = {kInstalledZerva};
    installed.insert(installed.end(), options.begin(), options.end());
    installed.insert(installed.end(), {"installed.png", kRoot + "/usr/share/zerva/examples/figure.txt"});
    std::vector<std::string> built = {kBuildZerva};
    built.insert(built.end(), options.begin(), options.end());
    built.insert(built.end(), {"built.png", std::string(ZERVA_SOURCE_DIR) + "/examples/figure.txt"});

    const Result a = RunIn(installed, folder);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.err.find("fighter"), std::string::npos) << a.err;
    const Result b = RunIn(built, folder);
    ASSERT_EQ(b.status, 0) << b.err;
    Picture fromPackage, fromBuild;
    ASSERT_TRUE(fromPackage.Read(folder + "/installed.png"));
    ASSERT_TRUE(fromBuild.Read(folder + "/built.png"));
    // The build tree's picture shows the figure; the package's the same.
    EXPECT_GT(fromBuild.CountUnlike(kStageColour, kCamX0, kCamY0, kCamX1, kCamY1), 5000);
    EXPECT_GT(fromPackage.CountUnlike(kStageColour, kCamX0, kCamY0, kCamX1, kCamY1), 5000)
        << "the figure is missing from the installed program's picture";
    EXPECT_TRUE(SamePicture(fromPackage, fromBuild));
}

TEST(DesktopIntegration, TheDesktopFileIconAndMimeTypeAreValidAndAgree) {
    const std::string folder = CaseFolder();
    const std::string share = kRoot + "/usr/share";
    const std::string desktopFile = share + "/applications/zerva.desktop";
    const Result validate = RunIn({DESKTOP_FILE_VALIDATE_PROGRAM, desktopFile}, folder);
    EXPECT_EQ(validate.status, 0);
    EXPECT_EQ(validate.out + validate.err, "") << "not even a hint";

    std::map<std::string, std::string> entry;
    for (const std::string& line : Lines(ReadFile(desktopFile))) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) entry[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_EQ(entry["Exec"], "zerva %f");
    EXPECT_TRUE(fs::exists(kRoot + "/usr/bin/" + entry["Exec"].substr(0, entry["Exec"].find(' '))));
    EXPECT_EQ(entry["Icon"], "zerva");
    int w = 0, h = 0, n = 0;
    EXPECT_TRUE(stbi_info((share + "/icons/hicolor/128x128/apps/zerva.png").c_str(), &w, &h, &n));
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);
    EXPECT_NE(ReadFile(share + "/icons/hicolor/scalable/apps/zerva.svg").find("<svg"), std::string::npos);
    EXPECT_EQ(entry["MimeType"], "text/x-zerva;text/plain;");

    // The MIME type as the desktop's database takes it in (a copy, so
    // the unpacked tree stays as packed).
    const std::string mime = folder + "/mime";
    fs::create_directories(mime + "/packages");
    fs::copy_file(share + "/mime/packages/zerva.xml", mime + "/packages/zerva.xml");
    const Result update = RunIn({UPDATE_MIME_DATABASE_PROGRAM, mime}, folder);
    ASSERT_EQ(update.status, 0) << update.err;
    EXPECT_NE(ReadFile(mime + "/globs2").find(":text/x-zerva:*.zerva\n"), std::string::npos)
        << ReadFile(mime + "/globs2");
    EXPECT_NE(ReadFile(mime + "/subclasses").find("text/x-zerva text/plain\n"), std::string::npos);
    EXPECT_NE(ReadFile(mime + "/types").find("text/x-zerva\n"), std::string::npos);
}

}  // namespace
