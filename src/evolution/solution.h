// A trained classifier on disk: the solution population with what is needed to apply it.
#pragma once

#include <string>
#include <vector>

#include "evolution/pop.h"
#include "evolution/readout.h"

// First word and version of the solution file format. Version 2 ends with the line
// "end AGENTS CRC32" (the agent count and the CRC-32 of every byte before that line, as 8 hex
// digits), so a file cut anywhere is refused; version 1 files, without it, are still read.
// Version 3 adds, after the agent lines, the lines of an input map and of a readout (either or
// both); a classifier with neither is written as version 2, byte for byte.
constexpr const char* kSolutionMagic = "bidgp-solution";
constexpr long kSolutionVersion = 2;
constexpr long kSolutionVersionExtended = 3;

// Which data column feeds each program feature. Empty: feature k is column k.
struct InputMap {
    long _width = 0;             // the data's feature count
    std::vector<long> _columns;  // per program feature, its 0-based data column

    bool empty() const { return _columns.empty(); }
};

// Appends x as "%.17g" writes it, the form in which the files and tables hold reals: it reads
// back to the same bits.
void appendReal(std::string& out, double x);

// "" when `m` is empty or maps `numFeatures` features to distinct columns below its width,
// else the reason.
std::string inputMapMisfit(const InputMap& m, long numFeatures);
// Solution files larger than this are refused unread (a device that never ends).
constexpr long kMaxSolutionBytes = 1L << 30;

struct Solution {
    long _numFeatures = 0;
    long _numEpochs = 0;
    std::vector<int> _categories;  // the training categories, ascending
    Pop _agents;                   // owns its agents
    InputMap _inputs;
    Readout _readout;  // empty: the highest bid wins

    Solution() = default;
    Solution(const Solution&) = delete;
    Solution& operator=(const Solution&) = delete;
    ~Solution();
};

// The solution file's text; version 3 when an input map or a readout is given and not empty.
std::string solutionText(const Pop& agents, long numFeatures, long numEpochs,
                         const std::vector<int>& categories, const InputMap* inputs = nullptr,
                         const Readout* readout = nullptr);
std::string solutionText(const Solution& sol);

// Ends the run with a fatal line saying why ("cannot write solution file: no such folder",
// ": folder not writable", ": name too long", ": not a regular file", ": same file as an
// input", ": empty name") unless `path` can be written (fileout.h); `inputs` are the files
// the run reads. Used before the work whose result goes there.
void checkSolutionPath(const std::string& path, const std::vector<std::string>& inputs);

// Writes the solution by the rules of fileout.h (a temporary beside `path`, renamed into
// place), so that a failed run never leaves a half-written file; a failure ends the run with
// the fatal line of checkSolutionPath, or "cannot write solution file" when the writing itself
// failed.
void writeSolution(const std::string& path, const Pop& agents, long numFeatures, long numEpochs,
                   const std::vector<int>& categories, const std::vector<std::string>& inputs = {});
// The same for a whole classifier, its input map and readout included.
void writeSolution(const std::string& path, const Solution& sol,
                   const std::vector<std::string>& inputs = {});

// Reads a solution file; any fault of the file ends the run with the fatal line.
void readSolution(const std::string& path, Solution& sol);
// The same from the file's text (the Python tools read and copy classifiers this way).
void readSolutionText(std::string text, Solution& sol);
