/*
 * Exercises writing an output file through links, over inputs and under signals, against a real
 * file system. Each test works in its own temporary directory, which goes away when the test's
 * scope ends. The signal tests fork, because a signal's effect on a process can only be judged
 * from outside or through its exit status; the parent reaps the child before it checks the result.
 */
#include "files/fileout.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct TempDir {
    std::string _path;
    TempDir() {
        char tmpl[] = "/tmp/fileout_test.XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        _path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + _path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }
};

// Names in `dir` other than those listed.
std::vector<std::string> othersIn(const std::string& dir, const std::vector<std::string>& known) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        bool isKnown = false;
        for (const std::string& k : known)
            isKnown = isKnown || k == n;
        if (!isKnown)
            found.push_back(n);
    }
    closedir(d);
    return found;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileOut, RelativeLinksResolveFromTheirFolder) {
    TempDir t;
    mkdir((t / "a").c_str(), 0755);
    ASSERT_EQ(symlink("../b.txt", (t / "a/link").c_str()), 0);
    // The link's text is appended to the link's folder as it stands, so the expected path keeps
    // "a/.." unreduced.
    EXPECT_EQ(outputTarget(t / "a/link"), t / "a/../b.txt");
    EXPECT_EQ(outputTarget(t / "plain.txt"), t / "plain.txt");
    EXPECT_EQ(writeFileAtomically(t / "a/link", "x\n", {}), OutputFault::kNone);
    EXPECT_EQ(contentOf(t / "b.txt"), "x\n");
    struct stat st;
    // lstat examines the link itself; stat would follow it to b.txt and could not show that the
    // link survived the write.
    ASSERT_EQ(lstat((t / "a/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(FileOut, AnInputIsRefusedWhateverTheName) {
    TempDir t;
    std::ofstream(t / "in.txt") << "data\n";
    mkdir((t / "sub").c_str(), 0755);
    // The input is spelled through "sub/..", so comparing names as strings would match neither
    // spelling of the target below.
    std::vector<std::string> inputs{t / "sub/../in.txt"};
    EXPECT_EQ(checkOutput(t / "in.txt", inputs), OutputFault::kSameAsInput);
    EXPECT_EQ(checkOutput(t / "./in.txt", inputs), OutputFault::kSameAsInput);
    EXPECT_EQ(checkOutput(t / "other.txt", inputs), OutputFault::kNone);
    EXPECT_EQ(writeFileAtomically(t / "in.txt", "x", inputs), OutputFault::kSameAsInput);
    EXPECT_EQ(contentOf(t / "in.txt"), "data\n");
}

// A process stopped by SIGTERM or SIGINT while its temporary exists removes it and still dies
// of the signal. The writer is a child given a large file; the parent signals it as soon as
// the temporary appears.
TEST(FileOut, ASignalRemovesTheTemporary) {
    for (int sig : {SIGTERM, SIGINT}) {
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; attempt++) {
            TempDir t;
            std::string target = t / "out.txt";
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // 256 << 20 is 268435456 bytes, enough to keep the writer busy while the parent
                // polls the directory.
                std::string big(static_cast<size_t>(256) << 20, 'x');
                // _exit skips destructors; a normal return would run the child's copy of ~TempDir
                // and delete the directory the parent is watching.
                _exit(writeFileAtomically(target, big, {}) == OutputFault::kNone ? 0 : 1);
            }
            bool seen = false;
            for (int i = 0; i < 2000000 && !seen; i++)
                seen = !othersIn(t._path, {}).empty();
            if (seen)
                kill(child, sig);
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(othersIn(t._path, {"out.txt"}).empty()) << "a temporary is left";
            // A child that finished before the signal arrived exits normally and proves nothing,
            // so the next attempt starts in a new directory, up to five per signal.
            if (seen && WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), sig);
                struct stat st;
                EXPECT_NE(stat(target.c_str(), &st), 0) << "the target appeared";
                caught = true;
            }
        }
        EXPECT_TRUE(caught) << "the writer never was signalled while writing";
    }
}

TEST(FileOut, AnIgnoredSignalStaysIgnored) {
    TempDir t;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set in the child only, so the test process keeps its own handling of SIGTERM.
        signal(SIGTERM, SIG_IGN);
        writeFileAtomically(t / "out.txt", "x", {});
        struct sigaction sa;
        // A null new action makes sigaction only report the current handler, which the exit status
        // then carries to the parent.
        sigaction(SIGTERM, nullptr, &sa);
        _exit(sa.sa_handler == SIG_IGN ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
