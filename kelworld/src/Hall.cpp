// The hall: its window, the retained-mode root, the model search path, the
// extra windows, the stand-alone message loop and memory surfaces.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "WorldInternal.h"
#include "rm/rm.h"

namespace {

constexpr const char* kCaption = "D3DRM Sample";

bool Fits(const std::string& path) { return path.size() + 1 <= kPathBufferSize; }

std::string JoinPath(const std::string& dir, const char* leaf) {
    if (!dir.empty() && dir.back() == '/') return dir + leaf;
    return dir + "/" + leaf;
}

// "D3D.mediapath": each directory sent is added to the hall's search path.
// The hall is the user data so that a send after the release finds no root.
void OnMediaPath(const char*, _KelCBData* data, void* userData) {
    auto* hall = static_cast<_KelHall*>(userData);
    const char* path = KelCBTextOf(data);
    if (!path || !hall->d3drm) return;
    hall->d3drm->AddSearchPath(path);
}

}  // namespace

std::vector<std::string> HallSearchPaths(const char* sdkPath, const char* exePath, const char* defaultMedia) {
    std::vector<std::string> paths;
    const std::string media = std::string(sdkPath ? sdkPath : "") + "/D3DRM/Media";
    if (Fits(media)) paths.push_back(media);
    if (!exePath) return paths;
    const std::string exe = exePath;
    for (const std::string& path :
         {exe, JoinPath(exe, "model"), std::string(defaultMedia ? defaultMedia : "")}) {
        if (!path.empty() && Fits(path)) paths.push_back(path);
    }
    return paths;
}

std::string DefaultMediaDirectory() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "model";
    buffer[length] = 0;
    std::string exe(buffer);
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "model";
    return exe.substr(0, slash) + "/model";
}

_KelHall* KelCreateHall(KelWindow* window) {
    auto* hall = static_cast<_KelHall*>(KelMalloc(sizeof(_KelHall)));
    hall->window = window;
    hall->showCommand = 1;

    rm::Root* root = nullptr;
    if (rm::Failed(rm::Direct3DRMCreate(&root)) || !root) {
        // The caller decides whether the program can go on without a hall.
        KelMessageBox("Failed to create Direct3DRM.", kCaption);
        _KelFree(hall);
        return nullptr;
    }
    hall->d3drm = root;

    // The registry key of the original is taken to exist; its value comes
    // from the environment.
    const char* exePath = KelCBGetText(kKeyExePath);
    const std::string sdk = std::getenv("KELWORLD_SDK_PATH") ? std::getenv("KELWORLD_SDK_PATH") : "";
    const std::string media = DefaultMediaDirectory();
    for (const std::string& path : HallSearchPaths(sdk.c_str(), exePath, media.c_str()))
        root->AddSearchPath(path.c_str());
    if (exePath) KelCBRegister(kKeyMediaPath, OnMediaPath, hall);

    // The world library's own name for the hall, read by its release; the
    // host publishes its hall again as "hall" for everything else.
    KelCBSendValue(kKeyWorldHall, static_cast<void*>(hall));
    // A hall record lives as long as the process: the media-path listener
    // holds it, and a later hall (a second window) does not end the first.
    // (Never destroyed, so that the records stay reachable to the very end.)
    static auto* hallsMade = new std::vector<_KelHall*>;
    hallsMade->push_back(hall);
    static bool firstHall = true;
    if (firstHall) {
        firstHall = false;
        ScheduleReleaseAtExit();
    }
    return hall;
}

KelWindow* KelCreateWindow(void*) { return KelWinCreate(nullptr, "KelStage", 10, 10, 320, 240, true); }

KelWindow* KelCreateSubwindow(_KelHall* hall) {
    if (!hall) return nullptr;
    return KelWinCreate(hall->window, "KelStagesub", 10, 10, 220, 180, true);
}

_KelHall* KelCreateDefaultHall(void* instance, int showCommand) {
    _KelHall* hall = KelCreateHall(KelCreateWindow(instance));
    if (!hall) return nullptr;
    hall->instance = instance;
    hall->showCommand = showCommand;
    return hall;
}

void KelShowDefaultHall(_KelHall* hall) {
    if (!hall || !hall->window) return;
    KelWinShow(hall->window, hall->showCommand != 0);
    KelWinInvalidate(hall->window);
}

int KelOpenHall(_KelHall* hall) {
    if (!hall) return 0;
    constexpr int kMessagesPerPass = 51;
    for (;;) {
        KelMsg msg;
        for (int taken = 0; taken < kMessagesPerPass && KelWinPeek(&msg, true); ++taken) {
            if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
            if (!KelDispatchMessage(&msg)) KelWinDispatch(&msg);
        }
        if (hall->paused || !hall->active) {
            KelWinWait(-1);
        } else {
            RenderAll(hall);
        }
    }
}

namespace {

int CorrectCoordinate(int value, int above2048) {
    if (value < 0) return 10;
    if (value > 2048) return above2048;
    return value;
}

}  // namespace

void KelSetPosition(KelWindow* window, int x, int y) {
    if (!window) return;
    x = CorrectCoordinate(x, 480);
    y = CorrectCoordinate(y, 360);
    const KelRect client = KelWinClientRect(window);
    KelWinMove(window, x, y, client.Width(), client.Height());
    KelWinInvalidate(window);
}

void KelSetSize(KelWindow* window, int width, int height) {
    if (!window) return;
    width = CorrectCoordinate(width, 480);
    height = CorrectCoordinate(height, 360);
    // The window keeps its place; only its size changes.
    const KelRect place = KelWinRect(window);
    KelWinMove(window, place.left, place.top, width, height);
    KelWinInvalidate(window);
}

_KelMemSurface* KelCreateMemSurface(int width, int height, int bitsPerPixel) {
    if (width <= 0 || height <= 0) return nullptr;
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
    const long long pitch = static_cast<long long>(width) * bitsPerPixel / 8;
    const long long bytes = pitch * height;
    if (bytes > INT_MAX) return nullptr;
    auto* surface = static_cast<_KelMemSurface*>(KelMalloc(sizeof(_KelMemSurface)));
    surface->width = width;
    surface->height = height;
    surface->bitsPerPixel = bitsPerPixel;
    surface->pitch = static_cast<int>(pitch);
    surface->redMask = 0x000000FF;
    surface->greenMask = 0x0000FF00;
    surface->blueMask = 0x00FF0000;
    surface->pixels = static_cast<unsigned char*>(KelMalloc(static_cast<unsigned>(bytes)));
    return surface;
}

void KelFreeMemSurface(_KelMemSurface* surface) {
    if (!surface) return;
    _KelFree(surface->pixels);
    _KelFree(surface);
}
