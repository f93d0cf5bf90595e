/*
 * Prunes a saved classifier on its training set and writes the smaller one to a new file. The same
 * summary line is printed before and after, so the effect on the scores and on the number of
 * agents per action can be compared. Pruning changes the loaded solution in place, which is why
 * the first summary has to come before it and the file is written last.
 */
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
    // Both counts are whole numbers, so one is converted first: 45 hits on 60 patterns print
    // 0.750, where integer division would give 0.
    std::cout << when << ": hit fraction " << static_cast<double>(s.hits) / data.size()
              << " balanced " << s.balanced << " detection";
    for (int t = 0; t < data.numCategories(); t++)
        std::cout << " " << data.getCategory(t) << ":"
                  << static_cast<double>(s.classHits[t]) / data._categoryCount[t];
    // A map keeps the actions in ascending order, so the line reads the same whatever the order of
    // the agents.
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
        "[--objective accuracy|balanced] [--start STARTFILE]";
    // Options come in pairs after the six fixed arguments, so argc must be even; this also
    // guarantees that argv[i + 1] exists in the loop below. If an option is repeated, the last one
    // counts.
    if (argc < 6 || argc % 2 != 0 || std::strcmp(argv[4], "-o") != 0)
        DIE(usage);
    Objective objective = Objective::kAccuracy;
    const char* startFile = nullptr;
    for (int i = 6; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--objective") == 0 && std::strcmp(argv[i + 1], "balanced") == 0)
            objective = Objective::kBalanced;
        else if (std::strcmp(argv[i], "--objective") == 0 &&
                 std::strcmp(argv[i + 1], "accuracy") == 0)
            objective = Objective::kAccuracy;
        else if (std::strcmp(argv[i], "--start") == 0)
            startFile = argv[i + 1];
        else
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
    if (startFile) {
        // Forward search from a classifier whose agents are among these (a seed's own pruned
        // classifier in a union of seeds): the result is never worse than it.
        Solution start;
        readSolution(startFile, start);
        // The category lists are compared whole, so the same categories must stand in both files.
        if (start._numFeatures != sol._numFeatures || start._categories != sol._categories)
            DIE("start classifier does not fit");
        pruneFrom(sol, start, data, objective, std::cout);
    } else {
        prune(sol, data, objective, std::cout);
    }
    summary("after", sol, data);
    writeSolution(argv[5], sol._agents, sol._numFeatures, sol._numEpochs, sol._categories);
    return 0;
}
