// A trained classifier on disk: the solution population with what is needed to apply it.
#pragma once

#include <string>
#include <vector>

#include "pop.h"

// First word and version of the solution file format.
constexpr const char* kSolutionMagic = "bidgp-solution";
constexpr long kSolutionVersion = 1;

struct Solution {
    long _numFeatures = 0;
    long _numEpochs = 0;
    std::vector<int> _categories;  // the training categories, ascending
    Pop _agents;                   // owns its agents

    Solution() = default;
    Solution(const Solution&) = delete;
    Solution& operator=(const Solution&) = delete;
    ~Solution();
};

// Writes the solution to a temporary file beside `path` and renames it into place, so that a
// failed run never leaves a half-written file.
void writeSolution(const std::string& path, const Pop& agents, long numFeatures, long numEpochs,
                   const std::vector<int>& categories);

// Reads a solution file; any fault of the file ends the run with the fatal line.
void readSolution(const std::string& path, Solution& sol);
