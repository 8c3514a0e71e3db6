// zerva's side of the loader of X files and texture images: one long-lived
// loader process (zerva-xloader, beside this library), a cache of what it
// answered, and the resident store of decoded texture images.
//
// The process is started at the first load and kept. A request that finds
// it dead or stopped (SIGSTOP) starts a new one. A failure is the file's
// when the file brought it about: the process crashed on it, ran into the
// memory cap, or answered that the file is bad; such failures are cached. A
// failure is the loader's when it stopped answering: the time limit ran out,
// the process was stopped or killed from outside; then the loader is
// started again and asked once more, and nothing is cached. A request cut
// short by the application's bound (SetLoadWaitBound) fails uncached.
//
// Answers are cached by canonical path and object name (images by
// canonical path), valid while the file has the same size, modification
// time and bytes, so that a file loaded a hundred times is parsed or decoded
// once. Decoded images live in the store, one copy per distinct image; the
// store and the cache share one budget (rm::kTextureStoreBytes).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <functional>

#include "KelWindow.h"
#include "loader.h"

namespace rm::detail {

namespace {

constexpr size_t kMaxAnswer = std::max(size_t(512) << 20, kImageAnswerHead + 4 * size_t(kMaxImagePixels));
constexpr long kMemoryCapBytes = long(1024) << 20;  // resident memory of the loader
constexpr size_t kCacheBudget = size_t(256) << 20;  // bytes of files and answers kept
constexpr int kWatchIntervalMs = 20;

int g_timeoutMs = 60000;
uint64_t g_requests = 0;  // requests the loader answered, for tests
LoadWaitBound g_bound;
std::atomic<bool (*)()> g_keepWaiting{nullptr};
std::atomic<size_t> g_storeBudget{kTextureStoreBytes};

std::string HelperPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&HelperPath), &info) && info.dli_fname) {
        std::string self = info.dli_fname;
        size_t slash = self.rfind('/');
        if (slash != std::string::npos) return self.substr(0, slash + 1) + "zerva-xloader";
    }
    return "zerva-xloader";
}

long ResidentBytes(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/statm";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    long size = 0, resident = 0;
    if (std::sscanf(text, "%ld %ld", &size, &resident) != 2) return 0;
    return resident * sysconf(_SC_PAGESIZE);
}

// The process's state letter from /proc (R, S, D, T, t, Z ...); 0 when gone.
char ProcessState(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    const char* paren = std::strrchr(text, ')');  // the name may hold spaces and parentheses
    return paren && paren[1] == ' ' ? paren[2] : 0;
}

bool Stopped(pid_t pid) {
    const char state = ProcessState(pid);
    return state == 'T' || state == 't';
}

// Answered; failed on the file (cache it); failed on the loader (start
// again and ask once more); cut short by the application's bound.
enum class Outcome { kAnswered, kFileFailed, kProcessLost, kCutShort };

// Receives an image's pixels straight into their vector: called with the
// answer's head (status, width, height) once it is in; answers where the
// pixels go, or null to drop them (no room, or not an image).
using PixelSink = std::function<std::vector<uint32_t>*(const uint32_t head[3], uint64_t length)>;
enum class Request { kXFile, kModel, kImage };

class LoaderProcess {
public:
    ~LoaderProcess() {
        Disown();
        Stop();
    }

    pid_t Pid() {
        Disown();
        return pid_;
    }

    // Which limit the last failed request ran into.
    ModelProblem LimitHit() const { return lastLimit_; }

    // Sends one request and waits at most `waitMs` for its answer (`cut`:
    // the wait was shortened by the application's bound). A model request
    // (kModel) carries the model's path for the files it names.
    Outcome Ask(Request kind, const std::string& file, const char* objectName, std::string* answer,
                const PixelSink& pixels, long long waitMs, bool cut, const std::string& modelPath = {}) {
        Disown();
        lastLimit_ = ModelProblem::None;
        if (pid_ > 0 && (Exited() || Stopped(pid_))) Stop();
        if (waitMs <= 0) return cut ? Outcome::kCutShort : Outcome::kProcessLost;
        if (pid_ <= 0 && !Start()) return Outcome::kFileFailed;
        cut_ = cut;
        std::string name = objectName ? objectName : "";
        if (kind == Request::kModel) name = modelPath + '\0' + name;
        struct {
            char magic[4] = {'Z', 'X', 'Q', '1'};
            uint32_t hasName = 0;
            uint32_t nameLength = 0;
            uint32_t pad = 0;
            uint64_t fileLength = 0;
        } head;
        if (kind == Request::kImage) std::memcpy(head.magic, "ZIQ1", 4);
        if (kind == Request::kModel) std::memcpy(head.magic, "ZMQ1", 4);
        head.hasName = objectName ? 1 : 0;
        head.nameLength = static_cast<uint32_t>(name.size());
        head.fileLength = file.size();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        if (!Send(&head, sizeof head, deadline) || !Send(name.data(), name.size(), deadline) ||
            !Send(file.data(), file.size(), deadline))
            return Lost();
        struct {
            char magic[4];
            uint32_t pad;
            uint64_t length;
        } reply;
        if (!Receive(&reply, sizeof reply, deadline)) return Lost();
        if (std::memcmp(reply.magic, "ZXA1", 4) != 0 || reply.length > kMaxAnswer) {
            Stop();
            return Outcome::kFileFailed;
        }
        answer->clear();
        char buffer[65536];
        if (kind == Request::kImage && pixels && reply.length >= kImageAnswerHead) {
            uint32_t imageHead[3];
            if (!Receive(imageHead, sizeof imageHead, deadline)) return Lost();
            answer->assign(reinterpret_cast<const char*>(imageHead), sizeof imageHead);
            uint64_t rest = reply.length - sizeof imageHead;
            std::vector<uint32_t>* into = pixels(imageHead, reply.length);
            if (into && rest == into->size() * 4) {
                if (!Receive(into->data(), rest, deadline)) return Lost();
            } else {
                if (into) into->clear();
                while (rest > 0) {  // drained, not kept
                    size_t want = std::min<uint64_t>(sizeof buffer, rest);
                    if (!Receive(buffer, want, deadline)) return Lost();
                    rest -= want;
                }
            }
            ++g_requests;
            return Outcome::kAnswered;
        }
        while (answer->size() < reply.length) {
            size_t want = std::min(sizeof buffer, size_t(reply.length - answer->size()));
            if (!Receive(buffer, want, deadline)) return Lost();
            answer->append(buffer, want);
        }
        ++g_requests;
        return Outcome::kAnswered;
    }

private:
    // In a child made by fork the loader belongs to the parent: the child
    // lets go of its copy of the socket and leaves the process alone.
    void Disown() {
        if (owner_ == getpid()) return;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        pid_ = -1;
        owner_ = getpid();
    }

    bool Start() {
        const std::string helper = HelperPath();
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        // Everything the child needs is made before fork: between fork and
        // exec only async-signal-safe calls are allowed.
        const char* argv[] = {"zerva-xloader", nullptr};
        const char* envp[] = {nullptr};
        const bool keepStderr = std::getenv("ZERVA_XLOADER_STDERR") != nullptr;
        const pid_t parent = getpid();
        if (access(helper.c_str(), X_OK) != 0) {
            close(pair[0]);
            close(pair[1]);
            if (devnull >= 0) close(devnull);
            return false;
        }
        pid_t pid = fork();
        if (pid < 0) {
            close(pair[0]);
            close(pair[1]);
            if (devnull >= 0) close(devnull);
            return false;
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // Socket to 3, /dev/null on 0 to 2; nothing else stays open.
            int socket = fcntl(pair[1], F_DUPFD, 10);
            int quiet = devnull >= 0 ? fcntl(devnull, F_DUPFD, 10) : -1;
            if (socket < 0 || dup2(socket, 3) < 0) _exit(127);
            if (quiet >= 0) {
                dup2(quiet, 0);
                dup2(quiet, 1);
                if (!keepStderr) dup2(quiet, 2);  // ZERVA_XLOADER_STDERR: keep it, for debugging
            }
            close_range(4, ~0U, 0);
            execve(helper.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
            _exit(127);
        }
        close(pair[1]);
        if (devnull >= 0) close(devnull);
        pid_ = pid;
        fd_ = pair[0];
        return true;
    }

    void Stop() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

    bool Exited() {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = -1;  // reaped: Stop must not signal a pid that may be reused
            return true;
        }
        return false;
    }

    // The process stopped answering: find out why. Crashed on the file, or
    // killed here for its memory: the file failed. Out of time, stopped, or
    // killed from outside: the loader failed, and the request may be
    // repeated. Past the application's bound: cut short.
    Outcome Lost() {
        const Why why = why_;
        why_ = Why::kNone;
        int status = 0;
        bool crashed = false;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (pid_ > 0) {
            if (why != Why::kNone) kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            crashed = WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL;
            if (WIFEXITED(status)) crashed = true;  // left on its own mid-request
        }
        pid_ = -1;
        if (why == Why::kMemory || (why == Why::kNone && crashed)) return Outcome::kFileFailed;
        if (why == Why::kTime && cut_) return Outcome::kCutShort;
        return Outcome::kProcessLost;
    }

    // Waits for the socket; false (with why_ set) past the deadline, when the
    // process holds more memory than allowed, or when it is stopped.
    bool Wait(short events, std::chrono::steady_clock::time_point deadline) {
        while (true) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                why_ = Why::kTime;
                lastLimit_ = ModelProblem::TimedOut;
                return false;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            pollfd p{fd_, events, 0};
            int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, kWatchIntervalMs)));
            if (ready < 0 && errno != EINTR) return false;
            if (ready > 0) return true;
            if (ResidentBytes(pid_) > kMemoryCapBytes) {
                why_ = Why::kMemory;
                lastLimit_ = ModelProblem::OutOfMemory;
                return false;
            }
            if (Stopped(pid_)) {
                why_ = Why::kStopped;
                return false;
            }
            if (auto keepWaiting = g_keepWaiting.load(); keepWaiting && !keepWaiting()) {
                why_ = Why::kTime;
                cut_ = true;  // the user's stop, not the loader's fault
                return false;
            }
        }
    }

    bool Send(const void* from, size_t n, std::chrono::steady_clock::time_point deadline) {
        const auto* p = static_cast<const char*>(from);
        while (n > 0) {
            if (!Wait(POLLOUT, deadline)) return false;
            ssize_t put = send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (put <= 0) return false;
            p += put, n -= static_cast<size_t>(put);
        }
        return true;
    }

    bool Receive(void* to, size_t n, std::chrono::steady_clock::time_point deadline) {
        auto* p = static_cast<char*>(to);
        while (n > 0) {
            if (!Wait(POLLIN, deadline)) return false;
            ssize_t got = recv(fd_, p, n, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return false;
            p += got, n -= static_cast<size_t>(got);
        }
        return true;
    }

    enum class Why { kNone, kTime, kMemory, kStopped };
    pid_t pid_ = -1;
    pid_t owner_ = getpid();
    int fd_ = -1;
    Why why_ = Why::kNone;
    ModelProblem lastLimit_ = ModelProblem::None;
    bool cut_ = false;  // the deadline is the application's bound
};

// ---------------------------------------------------------------- cache

struct Entry {
    // What the answer was made from.
    off_t size = 0;
    timespec modified{};
    std::string bytes;
    // The answer.
    Result result = RMERR_BADFILE;
    ModelProblem problem = ModelProblem::NotModel;
    std::shared_ptr<const XData> data;
    ImageRef image;  // its bytes count in the store, not here
    size_t cost = 0;
};

// Canonical path, and "\1" + object name or "" for an X file, "\2" for an
// image.
using Key = std::pair<std::string, std::string>;

struct Loader {
    std::mutex mutex;
    LoaderProcess process;
    std::list<Key> order;  // least recently used first
    std::map<Key, std::pair<Entry, std::list<Key>::iterator>> entries;
    size_t cost = 0;

    void Forget(std::map<Key, std::pair<Entry, std::list<Key>::iterator>>::iterator it) {
        cost -= it->second.first.cost;
        order.erase(it->second.second);
        entries.erase(it);
    }

    bool ForgetOldest() {
        if (order.empty()) return false;
        Forget(entries.find(order.front()));
        return true;
    }

    void Keep(const Key& key, Entry entry);
};

// Leaked on purpose: its images may hold the renderer's textures, which must
// not be released after the drawing drivers are gone at exit.
Loader& TheLoader() {
    static Loader* loader = new Loader();
    return *loader;
}

// ---------------------------------------------------------------- store

// Every image in the store, by hash of its size and pixels; the entries are
// weak: an image leaves the store with its last texture or cached answer.
struct Store {
    std::mutex mutex;  // taken after the loader's, never before it
    std::unordered_multimap<uint64_t, std::weak_ptr<const StoredImage>> images;
    std::atomic<size_t> bytes{0};
};

Store& TheStore() {
    static Store* store = new Store();
    return *store;
}

size_t ImageBytes(int width, int height) { return size_t(width) * size_t(height) * 4 + sizeof(StoredImage); }

uint64_t HashPixels(int width, int height, const std::vector<uint32_t>& pixels) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t(uint32_t(width)) << 32 | uint32_t(height));
    const uint32_t* p = pixels.data();
    size_t n = pixels.size();
    for (; n >= 2; n -= 2, p += 2) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    if (n) h = (h ^ *p) * 0x100000001B3ull;
    return h ^ (h >> 32);
}

void DropStoredImage(StoredImage* image) {
    {
        Store& store = TheStore();
        std::lock_guard<std::mutex> lock(store.mutex);
        auto range = store.images.equal_range(image->hash);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.expired()) {
                // This one: its count is 0 now (any other expired entry is
                // being dropped too and removes itself when it finds none).
                store.images.erase(it);
                break;
            }
        }
        store.bytes -= ImageBytes(image->width, image->height);
    }
    ReleaseImageGpu(image);
    delete image;
}

ImageRef FindStored(uint64_t hash, int width, int height, const std::vector<uint32_t>& pixels) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto range = store.images.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
        ImageRef image = it->second.lock();
        if (image && image->width == width && image->height == height && image->pixels == pixels)
            return image;
    }
    return nullptr;
}

// Makes room for `bytes` more by dropping cached answers; the loader's
// mutex is held.
bool MakeRoom(Loader& loader, size_t bytes) {
    Store& store = TheStore();
    while (store.bytes.load() + loader.cost + bytes > g_storeBudget.load()) {
        if (!loader.ForgetOldest()) return false;
    }
    return true;
}

void NoticeStoreFull(const std::string& what) {
    const std::string text = "texture " + what + " not loaded: texture images are limited to " +
                             std::to_string(g_storeBudget.load() >> 20) + " MiB in all";
    KelNotice(text.c_str());
}

// StoreImage with the loader's mutex held.
ImageRef StoreLocked(Loader& loader, int width, int height, std::vector<uint32_t> pixels,
                     const std::string& what) {
    const uint64_t hash = HashPixels(width, height, pixels);
    if (ImageRef same = FindStored(hash, width, height, pixels)) return same;
    const size_t bytes = ImageBytes(width, height);
    if (!MakeRoom(loader, bytes)) {
        NoticeStoreFull(what);
        return nullptr;
    }
    auto* made = new StoredImage();
    made->width = width;
    made->height = height;
    made->pixels = std::move(pixels);
    made->hash = hash;
    ImageRef image(made, [](const StoredImage* p) { DropStoredImage(const_cast<StoredImage*>(p)); });
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.images.emplace(hash, image);
    store.bytes += bytes;
    return image;
}

void Loader::Keep(const Key& key, Entry entry) {
    auto old = entries.find(key);
    if (old != entries.end()) Forget(old);
    if (entry.cost > kCacheBudget) return;
    while (cost + entry.cost > kCacheBudget && ForgetOldest()) {
    }
    // The cache gives way to the store: it keeps only what fits beside it.
    while (TheStore().bytes.load() + cost + entry.cost > g_storeBudget.load() && ForgetOldest()) {
    }
    if (TheStore().bytes.load() + cost + entry.cost > g_storeBudget.load() && !entry.image) return;
    cost += entry.cost;
    order.push_back(key);
    entries.emplace(key, std::make_pair(std::move(entry), std::prev(order.end())));
}

size_t Cost(const XData& d) {
    size_t c = sizeof(XData) + 4 * (d.positions.size() + d.uvs.size() + d.normals.size());
    for (const auto& m : d.materials) c += sizeof m + m.texture.size() + 4 * m.imagePixels.size();
    for (const auto& f : d.faces) c += sizeof f + 8 * f.vertices.size();
    return c;
}

// Reads a regular file of at most `limit` bytes without blocking on anything
// else (a FIFO, a device).
Result ReadRegularFile(const std::string& path, size_t limit, struct stat* info, std::string* bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? RMERR_FILENOTFOUND : RMERR_BADFILE;
    Result r = RMERR_BADFILE;
    if (fstat(fd, info) == 0 && S_ISREG(info->st_mode) && static_cast<uint64_t>(info->st_size) <= limit) {
        bytes->resize(static_cast<size_t>(info->st_size));
        size_t done = 0;
        while (done < bytes->size()) {
            ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        bytes->resize(done);  // a file that shrank keeps what was read
        r = RM_OK;
    }
    close(fd);
    return r;
}

// The cached answer for this key, when the file is still what it was.
const Entry* Cached(Loader& loader, const Key& key, const struct stat& info, const std::string& bytes) {
    auto it = loader.entries.find(key);
    if (it == loader.entries.end()) return nullptr;
    const Entry& e = it->second.first;
    if (e.size != info.st_size || e.modified.tv_sec != info.st_mtim.tv_sec ||
        e.modified.tv_nsec != info.st_mtim.tv_nsec || e.bytes != bytes)
        return nullptr;
    loader.order.splice(loader.order.end(), loader.order, it->second.second);
    return &e;
}

std::string CanonicalPath(const std::string& path) {
    char canonical[PATH_MAX];
    return realpath(path.c_str(), canonical) ? canonical : path;
}

// Whether an image answer's head (status, width, height) is a sound image
// of that answer length.
bool SoundImageHead(const uint32_t head[3], uint64_t length) {
    const uint32_t status = head[0], w = head[1], h = head[2];
    if (status != kParsed || w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide ||
        uint64_t(w) * h > kMaxImagePixels)
        return false;
    return length == kImageAnswerHead + uint64_t(w) * h * 4;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How long a request may wait: the loader's own limit, or less when the
// application's bound says so.
long long WaitAllowed(bool* cut) {
    long long wait = g_timeoutMs;
    *cut = false;
    if (g_bound.millisecondsLeft) {
        const long long left = g_bound.millisecondsLeft(g_bound.user);
        if (left >= 0 && left < wait) {
            wait = left;
            *cut = true;
        }
    }
    return wait;
}

// Asks the loader; once more, on a loader started again, when the loader
// (not the file) failed. A request the application's bound cut short is
// reported to it.
Outcome AskOnceMore(Loader& loader, Request request, const std::string& path, const std::string& bytes,
                    const char* objectName, std::string* answer, const PixelSink& pixels = nullptr,
                    const std::string& modelPath = {}) {
    Outcome outcome = Outcome::kProcessLost;
    for (int attempt = 0; attempt < 2 && outcome == Outcome::kProcessLost; ++attempt) {
        bool cut = false;
        const long long wait = WaitAllowed(&cut);
        outcome = loader.process.Ask(request, bytes, objectName, answer, pixels, wait, cut, modelPath);
    }
    if (outcome == Outcome::kCutShort && g_bound.cutShort) g_bound.cutShort(path.c_str(), g_bound.user);
    if (outcome == Outcome::kProcessLost) {
        const std::string text = BaseName(path) + " not loaded: the loader did not answer";
        KelNotice(text.c_str());
    }
    return outcome;
}

// Keeps `entry`, made from `bytes` of the file described by `info`.
void KeepAnswer(Loader& loader, const Key& key, const struct stat& info, std::string bytes, Entry entry) {
    entry.size = info.st_size;
    entry.modified = info.st_mtim;
    entry.cost += bytes.size() + key.first.size() + sizeof(Entry);
    entry.bytes = std::move(bytes);
    loader.Keep(key, std::move(entry));
}

}  // namespace

thread_local ModelProblem g_problem = ModelProblem::None;

Result LoadXData(const std::string& path, const char* objectName, XData* out) {
    g_problem = ModelProblem::NotModel;
    struct stat info {};
    std::string bytes;
    Result read = ReadRegularFile(path, kMaxXFileBytes, &info, &bytes);
    if (read == RMERR_FILENOTFOUND) g_problem = ModelProblem::NotFound;
    if (read != RM_OK && S_ISREG(info.st_mode) && uint64_t(info.st_size) > kMaxXFileBytes)
        g_problem = ModelProblem::TooLarge;
    if (read != RM_OK) return read;
    // An X file is told by its header, any other format by its extension.
    const bool xFile = bytes.size() >= 4 && bytes.compare(0, 4, "xof ") == 0;
    if (!xFile && bytes.empty()) return RMERR_BADFILE;
    const std::string canonical = CanonicalPath(path);
    const Key key{canonical, objectName ? std::string("\1") + objectName : std::string()};

    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    if (const Entry* e = Cached(loader, key, info, bytes)) {
        g_problem = e->result == RM_OK ? ModelProblem::None : e->problem;
        if (e->result == RM_OK) *out = *e->data;
        return e->result;
    }

    Entry entry;
    std::string answer;
    const Outcome outcome =
        xFile ? AskOnceMore(loader, Request::kXFile, path, bytes, objectName, &answer)
              : AskOnceMore(loader, Request::kModel, path, bytes, objectName, &answer, nullptr, canonical);
    if (outcome == Outcome::kProcessLost || outcome == Outcome::kCutShort) {
        // The loader's failure, not the file's: nothing is cached.
        if (loader.process.LimitHit() == ModelProblem::TimedOut) g_problem = ModelProblem::TimedOut;
        return RMERR_BADFILE;
    }
    uint32_t status = kBadFile;
    auto data = std::make_shared<XData>();
    if (outcome == Outcome::kAnswered && DecodeXData(answer, &status, data.get())) {
        entry.result = status == kParsed ? RM_OK : status == kNoSuchObject ? RMERR_NOTFOUND : RMERR_BADFILE;
        entry.problem = status == kParsed         ? ModelProblem::None
                        : status == kNoSuchObject ? ModelProblem::NoSuchObject
                        : status == kOverLimit    ? ModelProblem::TooLarge
                                                  : ModelProblem::NotModel;
    } else if (outcome == Outcome::kFileFailed && loader.process.LimitHit() != ModelProblem::None) {
        entry.problem = loader.process.LimitHit();
    }
    g_problem = entry.problem;
    if (entry.result == RM_OK) {
        entry.cost = Cost(*data);
        entry.data = data;
    }
    const Result result = entry.result;
    if (result == RM_OK) *out = *data;
    KeepAnswer(loader, key, info, std::move(bytes), std::move(entry));
    return result;
}

Result LoadImage(const std::string& path, ImageRef* out) {
    out->reset();
    struct stat info {};
    std::string bytes;
    Result read = ReadRegularFile(path, kMaxImageFileBytes, &info, &bytes);
    if (read != RM_OK) return read;
    if (bytes.empty()) return RMERR_BADFILE;
    const Key key{CanonicalPath(path), std::string("\2")};

    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    if (const Entry* e = Cached(loader, key, info, bytes)) {
        if (e->result == RM_OK) *out = e->image;
        return e->result;
    }

    // The pixels go straight into their vector once the store has room.
    std::vector<uint32_t> pixels;
    bool noRoom = false;
    auto sink = [&](const uint32_t head[3], uint64_t length) -> std::vector<uint32_t>* {
        if (!SoundImageHead(head, length)) return nullptr;
        if (!MakeRoom(loader, ImageBytes(int(head[1]), int(head[2])))) {
            noRoom = true;
            return nullptr;
        }
        pixels.resize(size_t(head[1]) * head[2]);
        return &pixels;
    };
    Entry entry;
    std::string answer;
    const Outcome outcome = AskOnceMore(loader, Request::kImage, path, bytes, nullptr, &answer, sink);
    if (outcome == Outcome::kProcessLost || outcome == Outcome::kCutShort) return RMERR_BADFILE;
    if (noRoom) {
        NoticeStoreFull(BaseName(path));
        return RMERR_BADALLOC;  // the budget's answer, not the file's: not cached
    }
    uint32_t head[3] = {kBadFile, 0, 0};
    if (answer.size() == sizeof head) std::memcpy(head, answer.data(), sizeof head);
    if (outcome == Outcome::kAnswered && head[0] == kParsed && !pixels.empty()) {
        ImageRef image = StoreLocked(loader, int(head[1]), int(head[2]), std::move(pixels), BaseName(path));
        if (!image) return RMERR_BADALLOC;
        entry.result = RM_OK;
        entry.image = image;
    }
    const Result result = entry.result;
    if (result == RM_OK) *out = entry.image;
    KeepAnswer(loader, key, info, std::move(bytes), std::move(entry));
    return result;
}

ModelProblem LastLoadProblem() { return g_problem; }

ImageRef StoreImage(int width, int height, std::vector<uint32_t> pixels, const std::string& what) {
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    return StoreLocked(loader, width, height, std::move(pixels), what);
}

uint64_t LoaderRequests() {
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    return g_requests;
}

pid_t XLoaderPid() {
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    return loader.process.Pid();
}

void SetXLoaderTimeout(int milliseconds) {
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    g_timeoutMs = milliseconds;
}

size_t LoaderCacheBytes() {
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    return loader.cost;
}

void ForgetLoaderCache() {
    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    while (loader.ForgetOldest()) {
    }
}

}  // namespace rm::detail

namespace rm {

size_t TextureStoreBytes() { return detail::TheStore().bytes.load(); }
size_t TextureStoreBudget() { return detail::g_storeBudget.load(); }
void SetTextureStoreBudget(size_t bytes) { detail::g_storeBudget = bytes; }

void SetLoadWaitHook(bool (*keepWaiting)()) { detail::g_keepWaiting = keepWaiting; }

void SetLoadWaitBound(const LoadWaitBound& bound) {
    detail::Loader& loader = detail::TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    detail::g_bound = bound;
}

}  // namespace rm
