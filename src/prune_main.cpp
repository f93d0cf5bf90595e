#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>

#include "misc.h"
#include "prune.h"

namespace {

void summary(const char* when, Solution& sol, DataSet& data) {
    Score s = score(sol, data);
    std::cout << when << ": hit fraction " << static_cast<double>(s.hits) / data.size()
              << " balanced " << s.balanced << " detection";
    for (int t = 0; t < data.numCategories(); t++)
        std::cout << " " << data.getCategory(t) << ":"
                  << static_cast<double>(s.classHits[t]) / data._categoryCount[t];
    std::map<int, int> perAction;
    for (const Agent* a : sol._agents)
        perAction[a->action()]++;
    std::cout << " agents " << sol._agents.size();
    for (const auto& e : perAction)
        std::cout << " " << e.first << ":" << e.second;
    std::cout << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    installOutOfMemoryHandler();
    const char* usage =
        "usage: bidgp-prune SOLUTIONFILE TRAINFILE NUMPATTERNS -o PRUNEDFILE "
        "[--objective accuracy|balanced]";
    if (argc != 6 && argc != 8)
        DIE(usage);
    if (std::strcmp(argv[4], "-o") != 0)
        DIE(usage);
    Objective objective = Objective::kAccuracy;
    if (argc == 8) {
        if (std::strcmp(argv[6], "--objective") != 0)
            DIE(usage);
        if (std::strcmp(argv[7], "balanced") == 0)
            objective = Objective::kBalanced;
        else if (std::strcmp(argv[7], "accuracy") != 0)
            DIE(usage);
    }
    long numPatterns;
    if (!parseLong(argv[3], numPatterns))
        DIE("bad number of patterns");
    Solution sol;
    readSolution(argv[1], sol);
    DataSet data(argv[2], sol._numFeatures, numPatterns);
    std::cout << std::fixed << std::setprecision(3);
    summary("before", sol, data);
    prune(sol, data, objective, std::cout);
    summary("after", sol, data);
    writeSolution(argv[5], sol._agents, sol._numFeatures, sol._numEpochs, sol._categories);
    return 0;
}
