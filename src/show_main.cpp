#include <iostream>

#include "misc.h"
#include "show.h"
#include "solution.h"

int main(int argc, char** argv) {
    installOutOfMemoryHandler();
    if (argc != 2)
        DIE("usage: bidgp-show SOLUTIONFILE");
    Solution sol;
    readSolution(argv[1], sol);
    std::cout << "solution: " << sol._agents.size() << " agents, " << sol._numFeatures
              << " features, trained for epochs 0 to " << sol._numEpochs << "\n"
              << "(instructions marked - never reach register 0)\n";
    for (const Agent* a : sol._agents) {
        std::cout << "\n";
        showAgent(*a, std::cout);
    }
    return 0;
}
