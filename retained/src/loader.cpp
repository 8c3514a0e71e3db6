// zerva's side of the loader of X files and texture images: one long-lived
// loader process (zerva-xloader, beside this library) and a cache of what
// it answered.
//
// The process is started at the first load and kept. A request that finds
// it dead starts a new one. One that kills it (a crash in Assimp or stb_image,
// the memory cap, the time limit) fails that file; a process that died of something
// else (killed from outside) is restarted and asked once more.
//
// Answers are cached by canonical path and object name (images by
// canonical path), valid while the file has the same size, modification
// time and bytes, so that a file loaded a hundred times is parsed or decoded
// once; failures are cached the same way and fail again without a new parse.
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

#include "loader.h"

namespace rm::detail {

namespace {

constexpr size_t kMaxAnswer = std::max(size_t(512) << 20, kImageAnswerHead + 4 * size_t(kMaxImagePixels));
constexpr long kMemoryCapBytes = long(1024) << 20;  // resident memory of the loader
constexpr size_t kCacheBudget = size_t(256) << 20;  // bytes of files and answers kept
constexpr int kWatchIntervalMs = 20;

int g_timeoutMs = 60000;
uint64_t g_requests = 0;  // requests the loader answered, for tests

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

enum class Outcome { kAnswered, kFileFailed, kProcessLost };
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

    // Sends one request and waits for its answer.
    // A model request (kModel) carries the model's path for the files it names.
    Outcome Ask(Request kind, const std::string& file, const char* objectName, std::string* answer,
                const std::string& modelPath = {}) {
        Disown();
        lastLimit_ = ModelProblem::None;
        if (pid_ > 0 && Exited()) Stop();
        if (pid_ <= 0 && !Start()) return Outcome::kFileFailed;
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
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_timeoutMs);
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

    // The process stopped answering: find out why. Killed here (time or
    // memory) or crashed on the file: the file failed. Gone otherwise
    // (killed from outside): the request may be repeated.
    Outcome Lost() {
        bool ours = limitHit_;
        limitHit_ = false;
        int status = 0;
        bool crashed = false;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (pid_ > 0) {
            if (ours) kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            crashed = WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL;
            if (WIFEXITED(status)) crashed = true;  // left on its own mid-request
        }
        pid_ = -1;
        return ours || crashed ? Outcome::kFileFailed : Outcome::kProcessLost;
    }

    // Waits for the socket; false (with limitHit_ set) past the deadline or
    // when the process holds more memory than allowed.
    bool Wait(short events, std::chrono::steady_clock::time_point deadline) {
        while (true) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                limitHit_ = true;
                lastLimit_ = ModelProblem::TimedOut;
                return false;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            pollfd p{fd_, events, 0};
            int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, kWatchIntervalMs)));
            if (ready < 0 && errno != EINTR) return false;
            if (ready > 0) return true;
            if (ResidentBytes(pid_) > kMemoryCapBytes) {
                limitHit_ = true;
                lastLimit_ = ModelProblem::OutOfMemory;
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

    pid_t pid_ = -1;
    pid_t owner_ = getpid();
    int fd_ = -1;
    bool limitHit_ = false;
    ModelProblem lastLimit_ = ModelProblem::None;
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
    std::shared_ptr<const LoadedImage> image;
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

    void Keep(const Key& key, Entry entry) {
        auto old = entries.find(key);
        if (old != entries.end()) Forget(old);
        if (entry.cost > kCacheBudget) return;
        while (cost + entry.cost > kCacheBudget && !order.empty()) Forget(entries.find(order.front()));
        cost += entry.cost;
        order.push_back(key);
        entries.emplace(key, std::make_pair(std::move(entry), std::prev(order.end())));
    }
};

Loader& TheLoader() {
    static Loader loader;
    return loader;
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

// Checks an image answer's status, size and length.
bool DecodeImage(const std::string& answer, LoadedImage* image) {
    if (answer.size() < kImageAnswerHead) return false;
    uint32_t head[3];
    std::memcpy(head, answer.data(), sizeof head);
    const uint32_t status = head[0], w = head[1], h = head[2];
    if (status != kParsed || w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide ||
        uint64_t(w) * h > kMaxImagePixels)
        return false;
    const size_t count = size_t(w) * h;
    if (answer.size() != kImageAnswerHead + count * 4) return false;
    image->width = int(w);
    image->height = int(h);
    image->pixels.resize(count);
    std::memcpy(image->pixels.data(), answer.data() + kImageAnswerHead, count * 4);
    return true;
}

}  // namespace

namespace {

// Asks the loader, once more when its process was lost on the way (a
// loader killed from outside is started again for the second try).
Outcome AskOnceMore(Loader& loader, Request request, const std::string& bytes, const char* objectName,
                    std::string* answer, const std::string& modelPath = {}) {
    Outcome outcome = loader.process.Ask(request, bytes, objectName, answer, modelPath);
    if (outcome == Outcome::kProcessLost)
        outcome = loader.process.Ask(request, bytes, objectName, answer, modelPath);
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
        if (e->result == RM_OK) *out = *e->data;
        g_problem = e->result == RM_OK ? ModelProblem::None : e->problem;
        return e->result;
    }

    Entry entry;
    std::string answer;
    const Outcome outcome = xFile
                                ? AskOnceMore(loader, Request::kXFile, bytes, objectName, &answer)
                                : AskOnceMore(loader, Request::kModel, bytes, objectName, &answer, canonical);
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

Result LoadImage(const std::string& path, LoadedImage* out) {
    struct stat info {};
    std::string bytes;
    Result read = ReadRegularFile(path, kMaxImageFileBytes, &info, &bytes);
    if (read != RM_OK) return read;
    if (bytes.empty()) return RMERR_BADFILE;
    const Key key{CanonicalPath(path), std::string("\2")};

    Loader& loader = TheLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    if (const Entry* e = Cached(loader, key, info, bytes)) {
        if (e->result == RM_OK) *out = *e->image;
        return e->result;
    }

    Entry entry;
    std::string answer;
    const Outcome outcome = AskOnceMore(loader, Request::kImage, bytes, nullptr, &answer);
    auto image = std::make_shared<LoadedImage>();
    if (outcome == Outcome::kAnswered && DecodeImage(answer, image.get())) {
        entry.result = RM_OK;
        entry.cost = image->pixels.size() * 4;
        entry.image = image;
    }
    answer = std::string();  // a large image is held once more below, not twice
    const Result result = entry.result;
    if (result == RM_OK) *out = *image;
    KeepAnswer(loader, key, info, std::move(bytes), std::move(entry));
    return result;
}

ModelProblem LastLoadProblem() { return g_problem; }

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

}  // namespace rm::detail
