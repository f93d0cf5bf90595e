/*
 * Reads the solution files in command-line order, merges them into one and writes it to the path
 * after -o.
 */
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "merge.h"
#include "misc.h"

int main(int argc, char** argv) {
    installOutOfMemoryHandler();
    const char* usage = "usage: bidgp-merge SOLUTIONFILE... -o MERGEDFILE";
    // The shortest call has four arguments with the program name; in a longer one, the files are
    // argv[1] to argv[argc - 3].
    if (argc < 4 || std::strcmp(argv[argc - 2], "-o") != 0)
        DIE(usage);
    std::vector<std::unique_ptr<Solution>> owned;
    std::vector<Solution*> parts;
    for (int i = 1; i < argc - 2; i++) {
        owned.emplace_back(new Solution);
        readSolution(argv[i], *owned.back());
        parts.push_back(owned.back().get());
    }
    Solution merged;
    mergeSolutions(parts, merged, std::cout);
    writeSolution(argv[argc - 1], merged._agents, merged._numFeatures, merged._numEpochs,
                  merged._categories);
    return 0;
}
