// Helpers shared by the unit tests: scratch files and captured standard output.
#pragma once

#include <gtest/gtest.h>
#include <atomic>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

// Writes `content` to a fresh file under the temporary directory and returns its name.
inline std::string writeTemp(const std::string& content) {
    // Atomic: tests write files from several threads at once.
    static std::atomic<int> counter{0};
    std::string name = std::string(::testing::TempDir()) + "bidgp_" + std::to_string(getpid()) +
                       "_" + std::to_string(counter++) + ".txt";
    std::ofstream out(name, std::ios::binary);
    out << content;
    return name;
}

// Runs use(name) where `name` opens a pipe that delivers `content` as it is read, as /dev/stdin
// does, rather than a regular file. `use` must not throw.
template <class Use>
void throughPipe(const std::string& content, Use use) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        // A reader that stops early closes the pipe: the write fails instead of killing the test.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (size_t done = 0; done < content.size();) {
            ssize_t k = write(fds[1], content.data() + done, content.size() - done);
            if (k <= 0)
                break;
            done += static_cast<size_t>(k);
        }
        close(fds[1]);
    });
    use("/proc/self/fd/" + std::to_string(fds[0]));
    close(fds[0]);
    writer.join();
}

// The parameter file every agent test builds on: all keys an agent reads.
inline std::string agentParams(long minSize, long maxSize, double pDel, double pAdd, double pMut,
                               double pSwap, long numFeatures = 5) {
    return "long numFeatures " + std::to_string(numFeatures) + " long minIndSize " +
           std::to_string(minSize) + " long maxIndSize " + std::to_string(maxSize) +
           " double pBidDelete " + std::to_string(pDel) + " double pBidAdd " +
           std::to_string(pAdd) + " double pBidMutate " + std::to_string(pMut) +
           " double pBidSwap " + std::to_string(pSwap) + "\n";
}

// The fatal line, as a death-test pattern.
inline std::string fatal(const std::string& file, const std::string& func, const std::string& msg) {
    return "error in file " + file + " function " + func + " line [0-9]+: " + msg +
           "\\.\\.\\. exiting";
}
