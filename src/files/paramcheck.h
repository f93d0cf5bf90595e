// The check of a parameter file before training (bidgp-check --params): what the trainer
// would stop on, found at once and named by key or line, without running it. The trainer
// itself reads the file as it always did; this check changes none of its messages.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct ParamCheck {
    std::vector<std::string> _problems;  // each names its key or line
    std::vector<std::string> _warnings;  // the file trains, but look at it
    std::vector<std::string> _facts;     // what the data files hold, for the summary

    bool ok() const { return _problems.empty(); }
};

// Checks the parameter file `path`: every entry reads as the trainer reads it (type word,
// key, a value of its type), every key the trainer needs is there with its type, the values
// lie in range, and the data files open (relative to the current folder, as for the trainer)
// with the stated feature count and pattern counts.
ParamCheck checkParamFile(const std::string& path);

// The result: problems and warnings prefixed by `name` to `err`, the summary to `out`.
void writeParamCheck(std::ostream& out, std::ostream& err, const std::string& name,
                     const ParamCheck& check);
