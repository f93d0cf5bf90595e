#include "files/fileout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary to remove should the process be stopped by a signal while it exists. The
// handler reads only these two, so it stays async-signal-safe.
char pendingTemporary[PATH_MAX + 1];
volatile sig_atomic_t hasPendingTemporary = 0;

void removePendingAndReraise(int sig) {
    if (hasPendingTemporary)
        unlink(pendingTemporary);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Signals that are ignored (a job started with nohup or in the background) stay ignored.
void installSignalCleanup() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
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
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    installSignalCleanup();
    // mkostemps creates with O_CREAT | O_EXCL: never through a planted link or onto an
    // existing file, and the name is drawn afresh until it is unused.
    std::string tmp = folder + "/." + base + ".XXXXXX.tmp";
    int fd;
    {
        SignalsHeld held;
        fd = mkostemps(&tmp[0], 4, O_CLOEXEC);
        if (fd < 0)
            return faultOfErrno(errno);
        std::memcpy(pendingTemporary, tmp.c_str(), tmp.size() + 1);
        hasPendingTemporary = 1;
    }
    bool ok = writeAll(fd, contents) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), target.c_str()) == 0;
    {
        SignalsHeld held;
        if (!ok)
            unlink(tmp.c_str());
        hasPendingTemporary = 0;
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
