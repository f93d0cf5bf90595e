// Helpers shared by the unit tests: scratch files and captured standard output.
#pragma once

#include <gtest/gtest.h>
#include <atomic>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>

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
