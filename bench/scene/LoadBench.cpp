// Load times: 100 figures (the sample fighter through the figure loader) on
// a headless stage, first in a fresh process, then 100 more, then 100 more
// without the figure's texture; and 8000
// meshes (the sample X files in turn, each through a mesh builder of its own
// on frames of its own in the scene).
//
// Every measurement runs in a fresh child process (nothing parsed or cached
// before it); the table gives the median and the range of the runs.
//
// Then motion files: a 66 MB MDF of 1.77 million part blocks naming 20
// parts again and again, and one of distinct names (which ends at the record
// limit); and a 7 MB one of distinct names read the new way and the old way
// (every part name looked up by walking the nodes, and the whole file read
// past the record limit), interleaved.
//
// Usage: load_bench [runs, default 5]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "KelWorld.h"
#include "figure/Figure.h"
#include "scene/MdfReader.h"
#include "scene/ObjectTable.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFigures = 100;
constexpr int kMeshes = 8000;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A hall with one stage; its handle, or -1.
int MakeStage() {
    const std::string source = std::string(ZERVA_SOURCE_DIR) + "/";
    KelCBSendValue(kKeyPathExe, source.c_str());
    KelWindow* view = KelWinCreate(nullptr, "load bench", 0, 0, 320, 240, false);
    KelCBSendValue(kKeyCMainWindow, static_cast<void*>(view));
    _KelHall* hall = KelCreateHall(view);
    KelCBSendValue(kKeyHall, static_cast<void*>(hall));
    int stage = NewStageObject(KelCreateStage(hall));
    return FindObject(stage) ? stage : -1;
}

// Seconds for the first 100 figures (the loader process starts, the X files
// and the texture are parsed once), for the 100 after them (all from the
// loader's cache), and for 100 more without the figure's texture.
bool Figures(double* times) {
    int stage = MakeStage();
    if (stage < 0) return false;
    const std::string model = std::string(ZERVA_SOURCE_DIR) + "/model/";
    const std::string figure = ReadFile(model + "fighter.adf");
    std::string untextured;
    for (size_t at = 0; at < figure.size();) {
        size_t end = std::min(figure.find('\n', at), figure.size());
        std::string line = figure.substr(at, end + 1 - at);
        if (line.rfind("texture", 0) != 0) untextured += line;
        at = end + 1;
    }
    for (int round = 0; round < 3; ++round) {
        const std::string& text = round < 2 ? figure : untextured;
        auto start = Clock::now();
        for (int i = 0; i < kFigures; ++i)
            if (LoadAdfText(stage, text.data(), text.size(), model) < 0) return false;
        times[round] = Since(start);
    }
    return true;
}

bool Meshes(double* seconds) {
    int stage = MakeStage();
    if (stage < 0) return false;
    SceneObject* record = FindObject(stage);
    rm::Root* root = record->worldStage->hall->d3drm;
    rm::Frame* scene = record->worldStage->sceneFrame;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(std::string(ZERVA_SOURCE_DIR) + "/model"))
        if (e.path().extension() == ".x") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    if (files.empty()) return false;
    auto start = Clock::now();
    for (int i = 0; i < kMeshes; ++i) {
        rm::Frame *outer = nullptr, *inner = nullptr;
        rm::MeshBuilder* builder = nullptr;
        root->CreateFrame(scene, &outer);
        root->CreateFrame(outer, &inner);
        root->CreateMeshBuilder(&builder);
        if (builder->Load(files[i % files.size()].c_str()) != rm::RM_OK) return false;
        inner->AddVisual(builder);
        builder->Release();
        inner->Release();
        outer->Release();
    }
    *seconds = Since(start);
    return true;
}

// Runs one measurement in a child process; its numbers, or none when it failed.
std::vector<double> InChild(bool meshes) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double out[3] = {};
        bool ok = meshes ? Meshes(&out[0]) : Figures(out);
        if (!ok || write(fds[1], out, sizeof out) != sizeof out) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double in[3] = {};
    ssize_t got = read(fds[0], in, sizeof in);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof in || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return {in[0], in[1], in[2]};
}

struct Stats {
    double median, low, high;
};

Stats Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

void Row(const char* what, const Stats& s, double per) {
    std::printf("%-34s %9.3f s  (%.3f to %.3f)  %8.3f ms each\n", what, s.median, s.low, s.high,
                s.median / per * 1e3);
}

// MDF text of `blocks` part blocks: `names` distinct part names in turn, or
// every name its own when `names` is 0.
std::string MotionText(size_t blocks, size_t names) {
    std::string text;
    text.reserve(blocks * 40);
    for (size_t i = 0; i < blocks; ++i) {
        text += "partsname \"body.p";
        text += std::to_string(names ? i % names : i);
        text += "\"\nposition (1, 2, 3)\n";
    }
    return text;
}

// Seconds to read `text` into a motion tree, the new way or the old.
double ReadMotion(const std::string& text, bool oldWay) {
    ResetObjects();
    const auto start = Clock::now();
    if (oldWay) {
        MdfScan scan = ScanMdf(text.data(), text.size());
        SceneObject* root = NewObject();
        std::memcpy(root->kind, kKindMotion, 4);
        for (const MdfStatement& statement : scan.statements)
            if (statement.key == MdfKey::PartName) FindOrCreateMotionNode(root, statement.path.c_str());
    } else {
        ParseMotion(text.data(), text.size());
    }
    const double seconds = Since(start);
    ResetObjects();
    return seconds;
}

void Motions(int runs) {
    const std::string repeated = MotionText(1770000, 20), distinct = MotionText(1770000, 0);
    const std::string small = MotionText(190000, 0);
    std::vector<double> r, d, smallNew, smallOld;
    for (int i = 0; i < runs; ++i) {
        r.push_back(ReadMotion(repeated, false));
        d.push_back(ReadMotion(distinct, false));
        smallNew.push_back(ReadMotion(small, false));
        smallOld.push_back(ReadMotion(small, true));
    }
    std::printf("motions: %.0f MB and %.1f MB of MDF text\n", repeated.size() / 1e6, small.size() / 1e6);
    Row("66 MB MDF, 20 part names:", Of(r), 1);
    Row("66 MB MDF, distinct names (-1):", Of(d), 1);
    Row("7 MB MDF, distinct names:", Of(smallNew), 1);
    Row("7 MB MDF, distinct names, old way:", Of(smallOld), 1);
    std::printf("7 MB MDF old / new: %.1f\n", Of(smallOld).median / Of(smallNew).median);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> first, again, plain, meshes;
    for (int r = 0; r < runs; ++r) {
        std::vector<double> f = InChild(false), m = InChild(true);
        if (f.empty() || m.empty()) {
            std::fprintf(stderr, "load_bench: a run failed\n");
            return 1;
        }
        first.push_back(f[0]);
        again.push_back(f[1]);
        plain.push_back(f[2]);
        meshes.push_back(m[0]);
    }
    std::printf("load: median of %d runs, each in a fresh process\n", runs);
    Row("100 figures, first load:", Of(first), kFigures);
    Row("100 figures, repeated load:", Of(again), kFigures);
    Row("100 figures, no texture, repeated:", Of(plain), kFigures);
    Row("8000 meshes:", Of(meshes), kMeshes);
    Motions(std::min(runs, 3));
    return 0;
}
