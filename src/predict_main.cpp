/*
 * Loads a solution and classifies the patterns of a data file, with a closing summary unless
 * --no-labels says that the file has no labels.
 */
#include <cstring>
#include <iostream>
#include <string>

#include "misc.h"
#include "predict.h"

int main(int argc, char** argv) {
    installOutOfMemoryHandler();
    bool labels = true;
    // A fifth argument other than --no-labels fails both tests and ends in the usage message.
    if (argc == 5 && std::strcmp(argv[4], "--no-labels") == 0)
        labels = false;
    else if (argc != 4)
        DIE("usage: bidgp-predict SOLUTIONFILE DATAFILE NUMPATTERNS [--no-labels]");
    long numPatterns;
    if (!parseLong(argv[3], numPatterns))
        DIE("bad number of patterns");
    Solution sol;
    readSolution(argv[1], sol);
    if (labels)
        predictLabelled(sol, argv[2], numPatterns, std::cout);
    else
        predictUnlabelled(sol, argv[2], numPatterns, std::cout);
    return 0;
}
