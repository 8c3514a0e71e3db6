// The search for a file a program names: the old way (the name glued to the
// executable's folder and resolved there) and the new one (the program's
// folder, then the executable's, then the data folder), for a sample named
// as "model\cube.x" (found in the second folder) and for a file beside the
// program (found in the first), interleaved, with the whole LoadMesh of a
// cached file for scale.
//
// Usage: name_search_bench [rounds, default 7]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "KelWorld.h"
#include "rm/rm.h"
#include "scene/ObjectTable.h"
#include "SceneBuiltins.h"
#include "scene/ProgramFiles.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLookups = 20000;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds per lookup of `name` by `lookup`.
template <typename Lookup>
double PerLookup(const char* name, Lookup lookup) {
    const Clock::time_point start = Clock::now();
    size_t found = 0;
    for (int i = 0; i < kLookups; ++i) found += lookup(name).size();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kLookups;
    if (found == 0) std::fprintf(stderr, "name_search_bench: %s not found\n", name);
    return us;
}

std::string OldWay(const char* name) {
    std::string path;
    if (!JoinFilePath(KelCBGetText(kKeyPathExe), name, &path)) return {};
    return rm::ResolvePath(path);
}

std::string NewWay(const char* name) { return FindProgramFile(name).path; }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path root = fs::temp_directory_path() / ("name-search-bench-" + std::to_string(getpid()));
    fs::create_directories(root / "bin/model");
    fs::create_directories(root / "share/zerva");
    fs::create_directories(root / "proj");
    const std::string cube = std::string(ZERVA_SOURCE_DIR) + "/model/cube.x";
    fs::copy_file(cube, root / "bin/model/cube.x");
    fs::copy_file(cube, root / "proj/ball.x");
    // Folders as a user's are: last changed a while ago.
    for (const char* folder : {"bin/model", "bin", "share/zerva", "share", "proj", ""})
        fs::last_write_time(root / folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
    KelCBSendValue(kKeyPathExe, ((root / "bin").string() + "/").c_str());
    KelCBSendValue(kKeyPathData, ((root / "share/zerva").string() + "/").c_str());
    KelCBSendValue(kKeyPathProgram, ((root / "proj").string() + "/").c_str());

    KelWindow* view = KelWinCreate(nullptr, "name search bench", 0, 0, 64, 64, false);
    KelCBSendValue(kKeyCMainWindow, static_cast<void*>(view));
    _KelHall* hall = KelCreateHall(view);
    KelCBSendValue(kKeyHall, static_cast<void*>(hall));
    const int stage = NewStageObject(KelCreateStage(hall));

    std::vector<double> oldSample, newSample, oldBeside, newBeside, loadMesh;
    for (int r = 0; r < rounds; ++r) {
        oldSample.push_back(PerLookup("model\\cube.x", OldWay));
        newSample.push_back(PerLookup("model\\cube.x", NewWay));
        // The old way looked beside the executable only: the program's
        // folder stood in for it to find the same file.
        KelCBSendValue(kKeyPathExe, ((root / "proj").string() + "/").c_str());
        oldBeside.push_back(PerLookup("ball.x", OldWay));
        KelCBSendValue(kKeyPathExe, ((root / "bin").string() + "/").c_str());
        newBeside.push_back(PerLookup("ball.x", NewWay));
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 200; ++i) LoadMeshObject(stage, "model\\cube.x");
        loadMesh.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 200);
    }
    std::printf("name search: median of %d rounds, %d lookups each (us per lookup)\n", rounds, kLookups);
    std::printf("%-40s %8.2f us  old %8.2f us  new/old %.2f\n", "sample beside the executable",
                Median(newSample), Median(oldSample), Median(newSample) / Median(oldSample));
    std::printf("%-40s %8.2f us  old %8.2f us  new/old %.2f\n", "file beside the program", Median(newBeside),
                Median(oldBeside), Median(newBeside) / Median(oldBeside));
    std::printf("%-40s %8.2f us\n", "whole LoadMesh of a cached X file", Median(loadMesh));
    fs::remove_all(root);
    return 0;
}
