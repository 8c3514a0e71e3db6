// The X-file loader process and its cache, and the bounds checked before a
// file is parsed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "Helpers.h"
#include "loader.h"
#include "xdata.h"

using namespace rmtest;
using rm::RM_OK;
using Clock = std::chrono::steady_clock;

namespace {

std::string Data(const std::string& name) { return DataDir() + "/" + name; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the caller goes on to load it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether a process of this id still runs (a zombie counts as gone).
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The text has the form "12 (name) S ...", and the name may itself contain brackets or spaces,
    // so the search starts from the last bracket; the state letter stands two characters after it.
    // For a process that is gone the file cannot be read, the text is empty and the answer is
    // false.
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The most memory the process has held, from /proc (kB).
long PeakKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The line looks like "VmHWM:   5120 kB": atol skips the blanks after the six-character label
    // and stops at the unit. -1 means that no such line was found.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// b is kept for the whole test, so its face count shows whether a failed load left the earlier
// mesh in place. Load() uses a builder of its own that is gone when it returns, and so leaves b
// untouched.
struct Loader : ::testing::Test {
    Ref<rm::Root> root;
    Ref<rm::MeshBuilder> b;
    void SetUp() override {
        ASSERT_EQ(rm::Direct3DRMCreate(root.out()), RM_OK);
        ASSERT_EQ(root->CreateMeshBuilder(b.out()), RM_OK);
    }
    rm::Result Load(const std::string& path) {
        Ref<rm::MeshBuilder> fresh;
        root->CreateMeshBuilder(fresh.out());
        return fresh->Load(path.c_str());
    }
};

// ---------------------------------------------------------------- files

// A binary X file: tokens as the format writes them.
struct Binary {
    // These 16 characters are the whole file header, which substr(16) strips where only the body
    // is wanted. Numbers are appended in the host's byte order, which has to be little-endian like
    // the format's.
    std::string bytes = "xof 0303bin 0032";
    Binary& Word(uint16_t w) {
        bytes.append(reinterpret_cast<const char*>(&w), 2);
        return *this;
    }
    Binary& DWord(uint32_t d) {
        bytes.append(reinterpret_cast<const char*>(&d), 4);
        return *this;
    }
    Binary& Name(const std::string& n) {
        Word(1).DWord(uint32_t(n.size()));
        bytes += n;
        return *this;
    }
    Binary& Open() { return Word(0x0a); }
    Binary& Close() { return Word(0x0b); }
    Binary& Ints(std::vector<uint32_t> v) {
        // The list states its true length, so the token stream itself is well formed; an
        // impossible count is written as a value inside the list. {200000000} is a list of one
        // number.
        Word(6).DWord(uint32_t(v.size()));
        for (uint32_t x : v) DWord(x);
        return *this;
    }
    Binary& Floats(std::vector<float> v) {
        Word(7).DWord(uint32_t(v.size()));
        for (float x : v) bytes.append(reinterpret_cast<const char*>(&x), 4);
        return *this;
    }
};

// A compressed X file of the given plain body, in blocks of up to 32 KiB.
std::string Compressed(const std::string& body, bool binary) {
    std::string out = std::string("xof 0303") + (binary ? "bzip" : "tzip") + "0032";
    // The size field describes the expanded file and so includes the 16 header bytes: a body of
    // 100 bytes gives 116.
    uint32_t total = uint32_t(body.size() + 16);
    out.append(reinterpret_cast<const char*>(&total), 4);
    std::string previous;
    // A body of 70000 bytes is cut into blocks of 32768, 32768 and 4464. The at == 0 test gives an
    // empty body one block as well.
    for (size_t at = 0; at < body.size() || at == 0; at += 32768) {
        std::string part = body.substr(at, 32768);
        z_stream z{};
        // The negative window size asks zlib for raw deflate data without its own header and
        // checksum; each block is marked by "CK" instead.
        deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        // The plain bytes of the block before serve as the dictionary, so the blocks have to be
        // expanded in order.
        if (!previous.empty())
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(previous.data()), uInt(previous.size()));
        // The buffer is larger than deflateBound asks for, so a single deflate call with Z_FINISH
        // can take the whole block.
        std::string packed(deflateBound(&z, uLong(part.size())) + 16, '\0');
        z.next_in = reinterpret_cast<Bytef*>(part.data());
        z.avail_in = uInt(part.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = uInt(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(packed.size() - z.avail_out);
        deflateEnd(&z);
        // The plain size comes first, then the packed size, which counts the two bytes of "CK".
        // Both fit in 16 bits because a block holds at most 32768 plain bytes.
        uint16_t sizes[2] = {uint16_t(part.size()), uint16_t(packed.size() + 2)};
        out.append(reinterpret_cast<const char*>(sizes), 4);
        out += "CK" + packed;
        previous = part;
        if (part.empty()) break;
    }
    return out;
}

// The newline is a 17th byte after the 16-byte header, which matters where offsets are counted.
const char* kTextHead = "xof 0303txt 0032\n";

// Small files whose counts claim far more than they hold.
struct Claim {
    const char* what;
    std::string bytes;
};

std::vector<Claim> ImpossibleClaims() {
    std::string box = ReadAll(Data("box.x"));
    std::string negativeFaces = box;
    // Both strings are four characters long, so nothing after them moves. The search text reaches
    // into the first face so that it finds the face count and not some other 6.
    negativeFaces.replace(negativeFaces.find("  6;\n  4;0,3,2,1"), 4, " -6;");
    // The files stay tiny, so a count can be refuted only by comparing it with the bytes behind
    // it: 200000000 vertices are announced and a single one follows. The same claims come as text,
    // binary and compressed data, since each takes its own way through the check.
    std::vector<Claim> claims = {
        {"text: 2e8 vertices", std::string(kTextHead) + "Mesh {\n 200000000;\n 0;0;0;;\n}\n"},
        {"text: 2e8 faces",
         std::string(kTextHead) + "Mesh {\n 3;\n 0;0;0;,1;0;0;,0;1;0;;\n 200000000;\n 3;0,1,2;;\n}\n"},
        {"text: a face of 4e9 corners",
         std::string(kTextHead) + "Mesh {\n 3;\n 0;0;0;,1;0;0;,0;1;0;;\n 1;\n 4000000000;0,1,2;;\n}\n"},
        {"text: the box with a face count of -6", negativeFaces},
        {"text: 2e8 normals", std::string(kTextHead) +
                                  "Mesh {\n 3;\n 0;0;0;,1;0;0;,0;1;0;;\n 1;\n 3;0,1,2;;\n"
                                  " MeshNormals {\n  200000000;\n  0;0;1;;\n  1;\n  3;0,0,0;;\n }\n}\n"},
        {"text: 1e9 skin weights", std::string(kTextHead) +
                                       "Frame F {\n Mesh {\n 3;\n 0;0;0;,1;0;0;,0;1;0;;\n 1;\n 3;0,1,2;;\n"
                                       " SkinWeights {\n  \"F\";\n  1000000000;\n  0;\n  1.0;\n }\n }\n}\n"},
        {"binary: 2e8 vertices", Binary().Name("Mesh").Open().Ints({200000000}).Close().bytes},
        {"binary: 2e8 faces", Binary()
                                  .Name("Mesh")
                                  .Open()
                                  .Ints({3})
                                  .Floats({0, 0, 0, 1, 0, 0, 0, 1, 0})
                                  .Ints({200000000, 3, 0, 1, 2})
                                  .Close()
                                  .bytes},
        {"binary: a face of 4e9 corners", Binary()
                                              .Name("Mesh")
                                              .Open()
                                              .Ints({3})
                                              .Floats({0, 0, 0, 1, 0, 0, 0, 1, 0})
                                              .Ints({1, 4000000000u, 0, 1, 2})
                                              .Close()
                                              .bytes},
        {"compressed text: 2e8 vertices",
         Compressed("Mesh {\n 200000000;\n 0;0;0;;\n}\n" + std::string(4000, ' '), false)},
        {"compressed binary: 2e8 faces", Compressed(Binary()
                                                        .Name("Mesh")
                                                        .Open()
                                                        .Ints({3})
                                                        .Floats({0, 0, 0, 1, 0, 0, 0, 1, 0})
                                                        .Ints({200000000, 3, 0, 1, 2})
                                                        .Close()
                                                        .bytes.substr(16),
                                                    true)},
        {"nesting 600 frames deep", std::string(kTextHead) +
                                        [] {
                                            // The frames are opened and never closed. 600 levels
                                            // are refused, while 500 levels around a mesh have to
                                            // load in AMeshAtTheNestingLimitKeepsItsFaces.
                                            std::string s;
                                            for (int i = 0; i < 600; ++i) s += "Frame {\n";
                                            return s;
                                        }()},
    };
    return claims;
}

}  // namespace

// ---------------------------------------------------------------- bounds

TEST(XBounds, CountsTheFileCannotHoldAreRejectedBeforeParsing) {
    for (const Claim& c : ImpossibleClaims()) {
        std::string plain, why;
        EXPECT_FALSE(rm::detail::PrepareXBytes(c.bytes, &plain, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(XBounds, EveryGoodFilePassesInEveryEncoding) {
    std::vector<std::string> files;
    // This folder has to exist, because directory_iterator throws otherwise; the outside folder is
    // optional and is looked up before it is listed.
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZERVA_SOURCE_DIR) + "/model"))
        if (entry.path().extension() == ".x") files.push_back(entry.path().string());
    for (const char* n : {"box.x", "frames.x", "plain.x", "sub/textured.x"}) files.push_back(Data(n));
    if (std::filesystem::exists(OutsideXDir()))
        for (const auto& entry : std::filesystem::directory_iterator(OutsideXDir()))
            if (entry.path().extension() == ".x") files.push_back(entry.path().string());
    for (const std::string& f : files) {
        std::string bytes = ReadAll(f), plain, why;
        EXPECT_TRUE(rm::detail::PrepareXBytes(bytes, &plain, &why)) << f << ": " << why;
        // The same content compressed, in several blocks where it is long.
        if (bytes.compare(8, 4, "txt ") == 0 || bytes.compare(8, 4, "bin ") == 0) {
            // The four characters at offset 8 name the encoding. A file with any other encoding
            // than these two is tested only as it stands.
            bool binary = bytes.compare(8, 4, "bin ") == 0;
            std::string body = bytes.substr(16);
            std::string packed = Compressed(body, binary), expanded;
            ASSERT_TRUE(rm::detail::PrepareXBytes(packed, &expanded, &why)) << f << ": " << why;
            // Expanded text has one more byte between the header and the body, so its body starts
            // at 17; an expanded binary body starts at 16.
            EXPECT_EQ(expanded.substr(16 + (binary ? 0 : 1)), body) << f;
        }
    }
}

TEST(XBounds, CompressedFilesAreBoundedByWhatTheyExpandTo) {
    std::string why, plain;
    // Many empty blocks: nothing to expand (the reader itself would reserve
    // 32 KiB for each).
    std::string empty = "xof 0303tzip0032";
    empty.append(4, '\0');
    // The length 8 is given because the bytes contain zeros, which would end a plain C string.
    // Each block states 0 plain and 4 packed bytes, "CK" included. At 32 KiB a block, 20000 of
    // them would reserve 625 MiB, while the expanded result has to stay below 64 bytes.
    for (int i = 0; i < 20000; ++i) empty += std::string("\0\0\x04\0CK\x03\0", 8);
    EXPECT_TRUE(rm::detail::PrepareXBytes(empty, &plain, &why)) << why;
    EXPECT_LT(plain.size(), 64u);
    // A small file that expands beyond the limit.
    std::string zeros(32768, ' ');
    std::string body;
    // The loop goes on while n is still within the limit, so body ends up larger than the limit by
    // at most one piece of 32768.
    for (size_t n = 0; n <= rm::detail::kMaxXFileBytes; n += zeros.size()) body += zeros;
    EXPECT_FALSE(rm::detail::PrepareXBytes(Compressed(body, false), &plain, &why));
    // Damaged blocks.
    std::string good = Compressed(std::string(kTextHead).substr(16) + "Mesh {\n 0;\n 0;\n}\n", false);
    // Offset 18 lies within the total size and 22 within the first block's sizes. The last cut
    // drops one byte and also changes byte 24, the "C" that marks the first block.
    for (size_t cut : {size_t(18), size_t(22), good.size() - 1}) {
        std::string bad = good.substr(0, cut);
        if (cut == good.size() - 1) bad[24] = char(bad[24] ^ 0x55);
        rm::detail::PrepareXBytes(bad, &plain, &why);  // fails or expands to little; no crash
        EXPECT_LE(plain.size(), good.size() * 4);
    }
}

// ---------------------------------------------------------------- process

TEST_F(Loader, ImpossibleCountsFailQuicklyAndTheLoaderStaysSmall) {
    std::string dir = ScratchDir("loader-claims");
    // This load starts the loader, so that there is a pid to record, and gives b the six faces
    // that every failed load below has to leave in place.
    ASSERT_EQ(b->Load(Data("box.x").c_str()), RM_OK);
    const pid_t loader = rm::detail::XLoaderPid();
    ASSERT_GT(loader, 0);
    std::vector<Claim> claims = ImpossibleClaims();
    // The reader's own decompression would reserve 32 KiB per block header.
    std::string blocks = "xof 0303tzip0032";
    blocks.append(4, '\0');
    // 25000 blocks of 32 KiB would come to about 781 MiB, far over the 200 MiB checked at the end.
    for (int i = 0; i < 25000; ++i) blocks += std::string("\0\0\x04\0CK\x03\0", 8);
    claims.push_back({"compressed: 25000 empty blocks", blocks});
    int n = 0;
    for (const Claim& c : claims) {
        std::string path = dir + "/claim" + std::to_string(n++) + ".x";
        WriteAll(path, c.bytes);
        auto start = Clock::now();
        EXPECT_EQ(b->Load(path.c_str()), rm::RMERR_BADFILE) << c.what;
        EXPECT_LT(SecondsSince(start), 5.0) << c.what;
        EXPECT_EQ(b->GetFaceCount(), 6u) << c.what;
        EXPECT_EQ(rm::detail::XLoaderPid(), loader) << c.what << ": the loader had to be replaced";
    }
    // The figure is a high-water mark, so one reading at the end covers all the claims. The pid
    // check in the loop shows that it was the same process throughout.
    EXPECT_LT(PeakKilobytes(loader), 200 * 1024);
}

// Four million empty frames: every count is fine, but the reader needs
// gigabytes for its nodes. The loader's memory cap ends the parse (in
// sanitizer builds too); the next file gets a new loader.
TEST_F(Loader, AFileThatNeedsTooMuchMemoryFailsAndTheNextLoadWorks) {
    std::string path = ScratchDir("loader-memory") + "/frames.x";
    std::string frames = kTextHead;
    for (int i = 0; i < 4000000; ++i) frames += "Frame{}\n";
    // Each frame takes 8 bytes, about 32 MB in all. Staying within the size limit makes sure that
    // the failure comes from memory and not from the size check.
    ASSERT_LE(frames.size(), rm::detail::kMaxXFileBytes);
    WriteAll(path, frames);
    ASSERT_EQ(b->Load(Data("box.x").c_str()), RM_OK);
    auto start = Clock::now();
    EXPECT_EQ(b->Load(path.c_str()), rm::RMERR_BADFILE);
    EXPECT_LT(SecondsSince(start), 30.0);
    EXPECT_EQ(b->GetFaceCount(), 6u);
    rusage children{};
    // Only children that have been waited for are counted, so the loader that hit its cap must
    // have been reaped by now. Linux gives the figure in kB, which makes the bound 1600 MiB.
    getrusage(RUSAGE_CHILDREN, &children);  // the largest reaped loader
    EXPECT_LT(children.ru_maxrss, 1600L * 1024) << "kB";
    EXPECT_EQ(b->Load(Data("frames.x").c_str()), RM_OK);
    EXPECT_EQ(b->GetFaceCount(), 2u);
}

TEST_F(Loader, OneLoaderProcessParsesAFileOnceForEveryLoad) {
    ASSERT_EQ(Load(Data("box.x")), RM_OK);
    const pid_t loader = rm::detail::XLoaderPid();
    ASSERT_GT(loader, 0);
    ASSERT_EQ(Load(Data("frames.x")), RM_OK);
    EXPECT_EQ(rm::detail::XLoaderPid(), loader);
    // With the loader stopped, files already parsed still load (from the
    // cache: asking the stopped loader would time out), each into a builder
    // of its own.
    rm::detail::SetXLoaderTimeout(500);
    // SIGSTOP leaves the process alive but unable to answer, so a load that succeeds now cannot
    // have relied on it.
    kill(loader, SIGSTOP);
    std::vector<Ref<rm::MeshBuilder>> builders(100);
    for (auto& builder : builders) {
        root->CreateMeshBuilder(builder.out());
        ASSERT_EQ(builder->Load(Data("box.x").c_str()), RM_OK);
        EXPECT_EQ(builder->GetFaceCount(), 6u);
    }
    // Emptying one builder must not reach the others, which would happen if they shared the cached
    // mesh.
    builders[0]->Empty();
    EXPECT_EQ(builders[1]->GetFaceCount(), 6u);
    // A file not parsed yet: the stopped loader is replaced, not waited for.
    EXPECT_EQ(Load(Data("plain.x")), RM_OK);
    EXPECT_NE(rm::detail::XLoaderPid(), loader);
    EXPECT_FALSE(Running(loader));
}

TEST_F(Loader, AChangedFileIsParsedAgain) {
    std::string dir = ScratchDir("loader-changed");
    std::string path = dir + "/box.x";
    std::string box = ReadAll(Data("box.x"));
    WriteAll(path, box);
    ASSERT_EQ(b->Load(path.c_str()), RM_OK);
    rm::Box extent;
    b->GetBox(&extent);
    // The box reaches 1 beyond its frame at z = 3, which gives 3 + 1 = 4. After the edit below the
    // frame is at 5 and the box ends at 6.
    EXPECT_NEAR(extent.max.z, 4.0f, 1e-5);
    const auto written = std::filesystem::last_write_time(path);

    // Same size, same modification time, other bytes: the frame moves 5.
    std::string moved = box;
    size_t at = moved.find("0.000000,0.000000,3.000000,1.000000");
    ASSERT_NE(at, std::string::npos);
    // Two numbers of nine characters, commas included, come first, so offset 18 is the 3 of
    // "3.000000". One digit replaces another and the file keeps its size.
    moved[at + 18] = '5';
    WriteAll(path, moved);
    // With size and time both as before, only the content can tell the cache that the file has
    // changed.
    std::filesystem::last_write_time(path, written);
    ASSERT_EQ(b->Load(path.c_str()), RM_OK);
    b->GetBox(&extent);
    EXPECT_NEAR(extent.max.z, 6.0f, 1e-5);

    // Another size, then back to the first bytes.
    WriteAll(path, "xof 0303txt 0032\nnot a mesh {");
    EXPECT_EQ(b->Load(path.c_str()), rm::RMERR_BADFILE);
    // Neither the moved box nor the failure may stick to the path once the first bytes are back.
    WriteAll(path, box);
    ASSERT_EQ(b->Load(path.c_str()), RM_OK);
    b->GetBox(&extent);
    EXPECT_NEAR(extent.max.z, 4.0f, 1e-5);
}

TEST_F(Loader, AMalformedFileFailsCleanlyEveryTime) {
    ASSERT_EQ(b->Load(Data("box.x").c_str()), RM_OK);
    const pid_t loader = rm::detail::XLoaderPid();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b->Load(Data("broken.x").c_str()), rm::RMERR_BADFILE);
        EXPECT_EQ(b->GetFaceCount(), 6u);
        // This file parses but holds no object of that name, so the result is a different one from
        // the broken file's.
        EXPECT_EQ(b->Load(Data("frames.x").c_str(), "NoSuchThing"), rm::RMERR_NOTFOUND);
        EXPECT_EQ(b->GetFaceCount(), 6u);
    }
    EXPECT_EQ(rm::detail::XLoaderPid(), loader);
}

TEST_F(Loader, AKilledLoaderIsRestartedAndTheNextLoadWorks) {
    ASSERT_EQ(Load(Data("box.x")), RM_OK);
    for (int round = 0; round < 3; ++round) {
        const pid_t loader = rm::detail::XLoaderPid();
        ASSERT_GT(loader, 0);
        ASSERT_EQ(kill(loader, SIGKILL), 0);
        // A file not seen before needs the loader.
        std::string dir = ScratchDir("loader-killed" + std::to_string(round));
        // The bytes are the same in every round; the new path alone makes this a file that the
        // cache does not know.
        std::filesystem::copy_file(Data("frames.x"), dir + "/frames.x");
        ASSERT_EQ(b->Load((dir + "/frames.x").c_str()), RM_OK) << "round " << round;
        EXPECT_EQ(b->GetFaceCount(), 2u);
        EXPECT_NE(rm::detail::XLoaderPid(), loader);
        EXPECT_FALSE(Running(loader));
    }
}

// A loader stopped while idle (SIGSTOP) is the loader's failure, not the
// file's: it is replaced at once and the good file loads.
TEST_F(Loader, AStoppedLoaderIsReplacedAndTheFileLoads) {
    ASSERT_EQ(Load(Data("box.x")), RM_OK);
    const pid_t loader = rm::detail::XLoaderPid();
    kill(loader, SIGSTOP);
    auto start = Clock::now();
    EXPECT_EQ(b->Load(Data("frames.x").c_str()), RM_OK);
    EXPECT_LT(SecondsSince(start), 5.0);  // not the loader's time limit
    EXPECT_EQ(b->GetFaceCount(), 2u);
    EXPECT_FALSE(Running(loader));
    EXPECT_NE(rm::detail::XLoaderPid(), loader);
}

// A parse that runs out of time fails, after one more try on a new loader,
// and is not cached: with time enough the same file loads.
TEST_F(Loader, ATimedOutParseIsTriedOnceMoreAndNotCached) {
    ASSERT_EQ(Load(Data("box.x")), RM_OK);
    const uint64_t before = rm::detail::LoaderRequests();
    rm::detail::SetXLoaderTimeout(0);
    EXPECT_EQ(b->Load(Data("frames.x").c_str()), rm::RMERR_BADFILE);
    EXPECT_EQ(rm::detail::LoaderRequests(), before);
    // The limit is shared by the whole process, so it is raised again here. The load that follows
    // shows that the failure was not remembered.
    rm::detail::SetXLoaderTimeout(60000);
    EXPECT_EQ(b->Load(Data("frames.x").c_str()), RM_OK);
    EXPECT_EQ(b->GetFaceCount(), 2u);
}

// The application's bound cuts a wait short: the load fails uncached, the
// bound is told the file, and without the bound the file loads.
TEST_F(Loader, TheApplicationsBoundCutsALoadShort) {
    struct Seen {
        long long left;
        std::string cut;
    } seen{0, {}};
    rm::LoadWaitBound bound;
    // The callbacks are lambdas without captures, so the test's state reaches them through user.
    // As left is 0, the time is used up from the start.
    bound.millisecondsLeft = [](void* user) { return static_cast<Seen*>(user)->left; };
    bound.cutShort = [](const char* path, void* user) { static_cast<Seen*>(user)->cut = path; };
    bound.user = &seen;
    rm::SetLoadWaitBound(bound);
    EXPECT_EQ(b->Load(Data("frames.x").c_str()), rm::RMERR_BADFILE);
    EXPECT_NE(seen.cut.find("frames.x"), std::string::npos) << seen.cut;
    seen.left = -1;  // no bound
    seen.cut.clear();
    EXPECT_EQ(b->Load(Data("frames.x").c_str()), RM_OK);
    EXPECT_TRUE(seen.cut.empty());
    // The bound points at seen, a local of this test, so it has to be withdrawn before the test
    // returns. The checks above are EXPECTs, so this line is reached even when one of them fails.
    rm::SetLoadWaitBound(rm::LoadWaitBound{});
}

TEST_F(Loader, TheLoaderHoldsOnlyItsOwnSocketAndEndsWithItsParent) {
    // A descriptor of this process that a plain fork would hand on.
    int stray = open(Data("box.x").c_str(), O_RDONLY);
    ASSERT_GE(stray, 0);
    // The loader under test belongs to the forked program and not to this process, so its pid and
    // descriptors come back through the pipe.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // A program that loads a file and dies without cleaning up.
        close(report[0]);
        rm::Root* r = nullptr;
        rm::MeshBuilder* m = nullptr;
        rm::Direct3DRMCreate(&r);
        r->CreateMeshBuilder(&m);
        // A failed load is reported as pid -1, which the ASSERT_GT in the parent catches. The
        // descriptors are listed now, while the loader still has its parent.
        pid_t loader = m->Load(Data("box.x").c_str()) == RM_OK ? rm::detail::XLoaderPid() : -1;
        std::vector<std::string> fds;
        if (DIR* d = opendir(("/proc/" + std::to_string(loader) + "/fd").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') fds.push_back(e->d_name);
            closedir(d);
        }
        std::string line = std::to_string(loader);
        for (const auto& fd : fds) line += " " + fd;
        line += "\n";
        if (write(report[1], line.data(), line.size()) < 0) _exit(2);
        // _exit skips destructors and exit handlers, so nothing in this program tells the loader
        // to stop; it has to notice the end of its parent by itself.
        _exit(0);
    }
    // The write end has to be closed here too, or the read loop below would never see the end of
    // the pipe.
    close(report[1]);
    close(stray);
    std::string line;
    char c;
    while (read(report[0], &c, 1) == 1) line += c;
    close(report[0]);
    int status = 0;
    waitpid(parent, &status, 0);
    std::istringstream words(line);
    pid_t loader = -1;
    words >> loader;
    ASSERT_GT(loader, 0) << line;
    std::vector<int> fds;
    for (int fd; words >> fd;) fds.push_back(fd);
    // readdir promises no order, hence the sort. The loader should hold the three standard streams
    // and its socket, 0 to 3; an inherited stray file or pipe would show up as another number.
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3})) << line;
    auto start = Clock::now();
    // The loader notices its parent's death a little later, so it is polled every 10 ms for up to
    // 5 seconds.
    while (Running(loader) && SecondsSince(start) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Running(loader));
}

TEST_F(Loader, AFifoOrDeviceNamedAsAnXFileFailsAtOnce) {
    std::string dir = ScratchDir("loader-fifo");
    std::string fifo = dir + "/pipe.x";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Each name would go wrong in its own way if it were simply read: opening a fifo without a
    // writer blocks, /dev/zero never ends, and a directory has no bytes to read. The time limit
    // catches a load that hangs on the first two.
    for (const std::string& name : {fifo, std::string("/dev/zero"), dir}) {
        auto start = Clock::now();
        EXPECT_EQ(b->Load(name.c_str()), rm::RMERR_BADFILE) << name;
        EXPECT_LT(SecondsSince(start), 2.0) << name;
    }
}

// A child made by fork that ends normally runs the library's exit code; it
// must leave its parent's loader alone.
TEST_F(Loader, AForkedChildThatExitsLeavesTheLoaderAlone) {
    ASSERT_EQ(b->Load(Data("box.x").c_str()), RM_OK);
    const pid_t loader = rm::detail::XLoaderPid();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // Unlike _exit, std::exit runs the exit handlers, which is the point here. The child has a
    // copy of the parent's memory but has to report no loader of its own, -1; its exit status
    // carries the answer back.
    if (child == 0) std::exit(rm::detail::XLoaderPid() == -1 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A signal sent by mistake gets time to take effect before the loader is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Running(loader));
    EXPECT_EQ(b->Load(Data("frames.x").c_str()), RM_OK);
    EXPECT_EQ(rm::detail::XLoaderPid(), loader);
}

// ---------------------------------------------------------------- textures

// Texture images go through the same loader process and cache.
struct TextureLoads : Loader {
    std::string dir;
    void SetUp() override {
        Loader::SetUp();
        // The folder is named after the running test and emptied first, so tests do not see each
        // other's images.
        dir = ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // A 4 x 4 image of one colour.
    std::string Image(const std::string& name, uint32_t colour) {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(WriteImage(path, std::vector<uint32_t>(16, colour), 4, 4));
        return path;
    }
    rm::Result LoadTexture(const std::string& path, uint32_t* firstPixel = nullptr) {
        Ref<rm::Texture> t;
        rm::Result r = root->LoadTexture(path.c_str(), t.out());
        // A texture has to be handed out exactly when the load succeeds.
        EXPECT_EQ(r == RM_OK, t.get() != nullptr);
        if (t && firstPixel) *firstPixel = t->Pixels().at(0);
        return r;
    }
};

TEST_F(TextureLoads, ATextureLoadedAHundredTimesIsDecodedOnce) {
    const std::string path = Image("once.png", 0xFF336699);
    // The counter is not reset between tests, so it is compared with a value taken beforehand.
    const uint64_t before = rm::detail::LoaderRequests();
    std::vector<Ref<rm::Texture>> textures(100);
    for (auto& t : textures) {
        ASSERT_EQ(root->LoadTexture(path.c_str(), t.out()), RM_OK);
        EXPECT_EQ(t->Pixels(), std::vector<uint32_t>(16, 0xFF336699));
    }
    EXPECT_EQ(rm::detail::LoaderRequests(), before + 1);
    // The cache answers while the loader could not.
    const pid_t loader = rm::detail::XLoaderPid();
    ASSERT_GT(loader, 0);
    rm::detail::SetXLoaderTimeout(500);
    kill(loader, SIGSTOP);
    uint32_t pixel = 0;
    EXPECT_EQ(LoadTexture(path, &pixel), RM_OK);
    EXPECT_EQ(pixel, 0xFF336699u);
    // The same process is woken again, because later loads go on using it.
    kill(loader, SIGCONT);
    rm::detail::SetXLoaderTimeout(60000);
}

TEST_F(TextureLoads, AChangedImageIsDecodedAgain) {
    const std::string path = Image("changed.bmp", 0xFF102030);
    uint32_t pixel = 0;
    ASSERT_EQ(LoadTexture(path, &pixel), RM_OK);
    EXPECT_EQ(pixel, 0xFF102030u);
    // Same size and modification time, other bytes.
    const auto written = std::filesystem::last_write_time(path);
    // A bitmap is written uncompressed, so two images of the same dimensions have the same file
    // size whatever their colour.
    Image("changed.bmp", 0xFF405060);
    std::filesystem::last_write_time(path, written);
    const uint64_t before = rm::detail::LoaderRequests();
    ASSERT_EQ(LoadTexture(path, &pixel), RM_OK);
    EXPECT_EQ(pixel, 0xFF405060u);
    EXPECT_EQ(rm::detail::LoaderRequests(), before + 1);
}

TEST_F(TextureLoads, ABrokenTextureFailsTheSameWayEveryTime) {
    const std::string good = Image("good.png", 0xFF808080);
    std::string bytes = ReadAll(good);
    const std::string cut = dir + "/cut.png";
    // Half a PNG still begins like one, and the noise file begins like a JPEG, so neither can be
    // told from a picture by its first bytes.
    WriteAll(cut, bytes.substr(0, bytes.size() / 2));
    const std::string noise = dir + "/noise.jpg";
    WriteAll(noise, "\xFF\xD8\xFF\xE0 not a picture at all");
    ASSERT_EQ(LoadTexture(good), RM_OK);
    const pid_t loader = rm::detail::XLoaderPid();
    // The count is taken after good.png has been loaded, so the nine loads below may add only two
    // requests, one for each broken file.
    const uint64_t before = rm::detail::LoaderRequests();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LoadTexture(cut), rm::RMERR_BADFILE);
        EXPECT_EQ(LoadTexture(noise), rm::RMERR_BADFILE);
        EXPECT_EQ(LoadTexture(good), RM_OK);
    }
    EXPECT_EQ(rm::detail::LoaderRequests(), before + 2) << "failures are cached too";
    EXPECT_EQ(rm::detail::XLoaderPid(), loader);
}

TEST_F(TextureLoads, AKilledLoaderIsRestartedDuringTextureLoads) {
    ASSERT_EQ(LoadTexture(Image("first.png", 0xFF000000)), RM_OK);
    for (int round = 0; round < 3; ++round) {
        const pid_t loader = rm::detail::XLoaderPid();
        ASSERT_GT(loader, 0);
        ASSERT_EQ(kill(loader, SIGKILL), 0);
        uint32_t pixel = 0;
        // The unsigned product wraps and gives 0xFF000010, 0xFE000020 and 0xFD000030, so the
        // rounds differ in alpha as well as in blue.
        const uint32_t colour = 0xFF000010u * (round + 1);
        ASSERT_EQ(LoadTexture(Image("next" + std::to_string(round) + ".tga", colour), &pixel), RM_OK)
            << "round " << round;
        EXPECT_EQ(pixel, colour);
        EXPECT_NE(rm::detail::XLoaderPid(), loader);
        EXPECT_FALSE(Running(loader));
        // X files and textures share the new process.
        EXPECT_EQ(Load(Data("box.x")), RM_OK);
    }
}

TEST_F(TextureLoads, AFifoOrDeviceNamedAsATextureFailsAtOnce) {
    const std::string fifo = dir + "/pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const uint64_t before = rm::detail::LoaderRequests();
    for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/urandom"), dir}) {
        auto start = Clock::now();
        EXPECT_EQ(LoadTexture(name), rm::RMERR_BADFILE) << name;
        EXPECT_LT(SecondsSince(start), 2.0) << name;
    }
    EXPECT_EQ(rm::detail::LoaderRequests(), before) << "nothing but regular files reaches the loader";
}

namespace {

// A PNG of one shade, made row by row (a grey picture of 16384 x 4097 is
// about 70 kB).
std::string FlatPng(uint32_t w, uint32_t h, int colourType, int bytesPerPixel) {
    auto be = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = char(v >> (24 - 8 * i));
        return s;
    };
    // The length counts the body alone, while the checksum covers the type and the body.
    auto chunk = [&](const char* type, const std::string& body) {
        std::string typed = std::string(type) + body;
        return be(uint32_t(body.size())) + typed +
               be(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
    };
    // After width and height come 8 bits per sample, the colour type and three zeros for the
    // standard compression, filtering and no interlacing: 13 bytes in all.
    std::string header = be(w) + be(h) + std::string{8, char(colourType), 0, 0, 0};
    // The extra byte in front names the row's filter, and 0 means none. The same row is fed h
    // times, so the whole picture never lies in memory.
    std::string row(1 + size_t(w) * bytesPerPixel, '\x40');
    row[0] = 0;
    z_stream z{};
    deflateInit(&z, 6);
    std::string idat;
    char out[65536];
    // There is one pass more than there are rows: at y == h no input is left, and Z_FINISH writes
    // out what zlib still holds.
    for (uint32_t y = 0; y <= h; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = y < h ? uInt(row.size()) : 0;
        // A full output buffer means that zlib may have more to give, so deflate is called again
        // until some room is left over.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
            idat.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", "");
}

}  // namespace

// Over 64 Mi pixels a picture is not decoded (a grey one would be small to
// decode): it fails at once, in the same loader, and again from the cache.
TEST_F(TextureLoads, AnImageOverThePixelBoundFailsAndTheLoaderStays) {
    const std::string wide = dir + "/wide.png";
    // 16384 * 4097 = 67125248 pixels, just one row more than the 64 Mi = 67108864 allowed.
    WriteAll(wide, FlatPng(16384, 4097, 0, 1));
    ASSERT_EQ(LoadTexture(Image("small.png", 0xFF00FF00)), RM_OK);
    const pid_t loader = rm::detail::XLoaderPid();
    for (int i = 0; i < 2; ++i) {
        auto start = Clock::now();
        EXPECT_EQ(LoadTexture(wide), rm::RMERR_BADFILE);
        EXPECT_LT(SecondsSince(start), 1.0);
    }
    EXPECT_EQ(rm::detail::XLoaderPid(), loader);
    uint32_t pixel = 0;
    ASSERT_EQ(LoadTexture(Image("next.png", 0xFF0000FF), &pixel), RM_OK);
    EXPECT_EQ(pixel, 0xFF0000FFu);
}

// Frames nested as deep as the limit allows keep their meshes: a triangle
// 500 frames down loads with its face.
TEST_F(Loader, AMeshAtTheNestingLimitKeepsItsFaces) {
    std::string text = std::string(kTextHead);
    for (int i = 0; i < 500; ++i) text += "Frame F" + std::to_string(i) + " {\n";
    text += "Mesh {\n 3;\n 0;0;0;,1;0;0;,0;1;0;;\n 1;\n 3;0,1,2;;\n}\n";
    // Every frame is closed again, unlike in the 600-level claim. With the mesh's own bracket, 501
    // levels are open around the triangle.
    for (int i = 0; i < 500; ++i) text += "}\n";
    const std::string path = ScratchDir("loader-deep") + "/deep.x";
    WriteAll(path, text);
    ASSERT_EQ(b->Load(path.c_str()), RM_OK);
    EXPECT_EQ(b->GetFaceCount(), 1u);
}
