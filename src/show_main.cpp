/*
 * Loads the one solution file named and prints its agents as readable text.
 */
#include <iostream>

#include "misc.h"
#include "show.h"

int main(int argc, char** argv) {
    installOutOfMemoryHandler();
    if (argc != 2)
        DIE("usage: bidgp-show SOLUTIONFILE");
    Solution sol;
    readSolution(argv[1], sol);
    showSolution(sol, std::cout);
    return 0;
}
