#include "files/fileout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace {

// The temporaries to remove should the process be stopped by a signal while they exist: a slot
// per write in progress, so that writes in several threads at once (runs in threads of one
// process) each keep their own. A slot is free, being filled or holds a name; the handler reads
// only slots that hold one, through lock-free atomics, so it stays async-signal-safe.
enum : int { kSlotFree, kSlotFilling, kSlotHeld };
struct PendingSlot {
    std::atomic<int> state{kSlotFree};
    char name[PATH_MAX + 1];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
constexpr int kPendingSlots = 64;
PendingSlot pending[kPendingSlots];

void removePendingAndReraise(int sig) {
    for (PendingSlot& slot : pending)
        if (slot.state.load() == kSlotHeld)
            unlink(slot.name);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Records `name` for the handler; returns its slot, or -1 when every slot is taken (more than
// 64 writes at once: a signal then leaves that temporary behind).
int recordPending(const std::string& name) {
    for (int i = 0; i < kPendingSlots; i++) {
        int expected = kSlotFree;
        if (pending[i].state.compare_exchange_strong(expected, kSlotFilling)) {
            std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
            pending[i].state.store(kSlotHeld);
            return i;
        }
    }
    return -1;
}

void forgetPending(int slot) {
    if (slot >= 0)
        pending[slot].state.store(kSlotFree);
}

// The process's file mode creation mask. umask() reads it only by setting it, which would let a
// file that another thread creates meanwhile get the wrong mode, so Linux's status file is read
// first.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "Umask:") == 0)
            return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Signals that are ignored (a job started with nohup or in the background) stay ignored.
void installSignalCleanup() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int sig : {SIGINT, SIGTERM}) {
            struct sigaction old;
            if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = removePendingAndReraise;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
    });
}

// Blocks SIGINT and SIGTERM while it lives, so the temporary and its registration come and go
// together.
struct SignalsHeld {
    sigset_t _old;
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, &_old);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &_old, nullptr); }
};

void splitPath(const std::string& path, std::string& folder, std::string& base) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        base = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
}

OutputFault faultOfErrno(int err) {
    switch (err) {
        case ENAMETOOLONG:
            return OutputFault::kNameTooLong;
        case ENOENT:
        case ENOTDIR:
            return OutputFault::kNoFolder;
        case EACCES:
        case EPERM:
        case EROFS:
            return OutputFault::kFolderNotWritable;
        case ELOOP:
            return OutputFault::kNotRegular;
        default:
            return OutputFault::kWriteFailed;
    }
}

bool writeAll(int fd, const std::string& contents) {
    const char* p = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string outputTarget(const std::string& path) {
    std::string p = path;
    // As many links as the system itself follows; a longer chain is left for open to refuse.
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        std::string link(PATH_MAX, '\0');
        ssize_t n = readlink(p.c_str(), &link[0], link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size())
            break;
        link.resize(static_cast<size_t>(n));
        if (link[0] == '/') {
            p = link;
        } else {
            std::string folder, base;
            splitPath(p, folder, base);
            p = folder + "/" + link;
        }
    }
    return p;
}

OutputFault checkOutput(const std::string& path, const std::vector<std::string>& inputs) {
    if (path.empty())
        return OutputFault::kEmptyName;
    std::string target = outputTarget(path);
    std::string folder, base;
    splitPath(target, folder, base);
    struct stat st;
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return OutputFault::kNotRegular;
    if (!exists && errno != ENOENT)
        return faultOfErrno(errno);
    if (base.empty() || base == "." || base == "..")
        return OutputFault::kNotRegular;
    struct stat fst;
    if (stat(folder.c_str(), &fst) != 0)
        return errno == ENAMETOOLONG ? OutputFault::kNameTooLong : OutputFault::kNoFolder;
    if (!S_ISDIR(fst.st_mode))
        return OutputFault::kNoFolder;
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return OutputFault::kFolderNotWritable;
    long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax < 0)
        nameMax = NAME_MAX;
    if (base.size() + kTemporaryExtraBytes > static_cast<size_t>(nameMax) ||
        folder.size() + 1 + base.size() + kTemporaryExtraBytes >= PATH_MAX)
        return OutputFault::kNameTooLong;
    if (exists)
        for (const std::string& in : inputs) {
            struct stat ist;
            if (stat(in.c_str(), &ist) == 0 && ist.st_dev == st.st_dev && ist.st_ino == st.st_ino)
                return OutputFault::kSameAsInput;
        }
    return OutputFault::kNone;
}

OutputFault writeFileAtomically(const std::string& path, const std::string& contents,
                                const std::vector<std::string>& inputs) {
    OutputFault fault = checkOutput(path, inputs);
    if (fault != OutputFault::kNone)
        return fault;
    std::string target = outputTarget(path);
    std::string folder, base;
    splitPath(target, folder, base);
    mode_t mode;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode = 0666 & ~currentUmask();
    }
    installSignalCleanup();
    // mkostemps creates with O_CREAT | O_EXCL: never through a planted link or onto an
    // existing file, and the name is drawn afresh until it is unused.
    std::string tmp = folder + "/." + base + ".XXXXXX.tmp";
    int fd, slot;
    {
        SignalsHeld held;
        fd = mkostemps(&tmp[0], 4, O_CLOEXEC);
        if (fd < 0)
            return faultOfErrno(errno);
        slot = recordPending(tmp);
    }
    bool ok = writeAll(fd, contents) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), target.c_str()) == 0;
    {
        SignalsHeld held;
        if (!ok)
            unlink(tmp.c_str());
        forgetPending(slot);
    }
    if (!ok)
        return OutputFault::kWriteFailed;
    // The rename itself survives a crash only once the folder is synced.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return OutputFault::kNone;
}

bool standardOutputClosed() {
    bool closed[3];
    for (int fd = 0; fd < 3; fd++)
        closed[fd] = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    // Lowest free descriptors first, so each /dev/null lands where it belongs.
    for (int fd = 0; fd < 3; fd++)
        if (closed[fd]) {
            int nd = open("/dev/null", O_RDWR);
            if (nd >= 0 && nd != fd) {
                dup2(nd, fd);
                close(nd);
            }
        }
    return closed[1];
}

bool streamWritten(std::ostream& os) {
    os.flush();
    return !os.fail();
}
