/*
 * Shrinks a saved classifier by removing agents, judged on training patterns. The command line and
 * the output path are tested first, then the classifier is read and the data checked against the
 * width it needs. The search changes the classifier in place, either backward from all its agents
 * or with a start classifier as well, and summary() prints the same measures before and after. A
 * readout is cleared last, just before the result is written.
 */
#include <getopt.h>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>

#include "base/misc.h"
#include "classifier/predict.h"
#include "classifier/prune.h"
#include "files/cli.h"

namespace {

// Prints one line with the hit fraction, the balanced score, the detection rate by class and the
// number of agents by action. For example, 9 hits among 10 patterns of class 2 show as " 2:0.900"
// under the format main sets.
void summary(const char* when, Solution& sol, DataSet& data) {
    // Scores the agents as they stand at the time of the call, so the same function serves before
    // and after the search.
    Score s = score(sol, data);
    std::cout << when << ": hit fraction " << static_cast<double>(s.hits) / data.size()
              << " balanced " << s.balanced << " detection";
    // t is a position in the data set's category list, not the label itself; getCategory(t) gives
    // the label to print. Skipping empty classes also avoids a division by zero.
    for (int t = 0; t < data.numCategories(); t++)
        if (data._categoryCount[t] > 0)  // a class the data lacks has no detection rate
            std::cout << " " << data.getCategory(t) << ":"
                      << static_cast<double>(s.classHits[t]) / data._categoryCount[t];
    // A missing key starts at 0, and the map's order lists the actions in ascending order. An
    // action without agents does not appear at all.
    std::map<int, int> perAction;
    for (const Agent* a : sol._agents)
        perAction[a->action()]++;
    std::cout << " agents " << sol._agents.size();
    for (const auto& e : perAction)
        std::cout << " " << e.first << ":" << e.second;
    std::cout << std::endl;
}

const char* const kProg = "bidgp-prune";
const char* const kUsage =
    "usage: bidgp-prune SOLUTIONFILE TRAINFILE NUMPATTERNS -o PRUNEDFILE "
    "[--objective accuracy|balanced] [--start STARTFILE]";
const char* const kHelp =
    "Usage: bidgp-prune SOLUTIONFILE TRAINFILE NUMPATTERNS -o PRUNEDFILE\n"
    "                   [--objective accuracy|balanced] [--start STARTFILE]\n"
    "Removes, one at a time, the agent of the saved classifier whose removal most improves the\n"
    "objective on the first NUMPATTERNS patterns of the training file TRAINFILE (ties: the\n"
    "larger id; the last agent of a class stays), until no single removal improves it; agents\n"
    "that win no training pattern and whose removal changes no winner are dropped too. Prints\n"
    "a line per removal and a before/after summary, and writes the pruned classifier to\n"
    "PRUNEDFILE in the same format. It never looks at the test set. A classifier with a\n"
    "readout is pruned by the highest bid and loses its readout (a note on standard error\n"
    "says so); an input map stays, and TRAINFILE then has the map's width of features.\n"
    "\n"
    "  -o, --output PRUNEDFILE   where the pruned classifier goes (required)\n"
    "  --objective accuracy      the hit fraction (the default)\n"
    "  --objective balanced      the mean detection rate over the classes\n"
    "  --start STARTFILE         search forward from STARTFILE, a classifier whose agents are\n"
    "                            among SOLUTIONFILE's (a seed's own pruned classifier in a union\n"
    "                            of seeds), and keep the better of forward and backward search\n"
    "  --help                    show this help and exit\n"
    "  --version                 show the version and exit\n"
    "\n"
    "Exit status 0 on success, 1 when TRAINFILE does not fit the classifier, 2 on a usage\n"
    "error; a bad solution file, pattern or output file ends the run with a fatal line.\n";

struct Options {
    std::string output;
    // Kept beside the name so that an empty name given with -o counts as given and is left to
    // checkSolutionPath.
    bool haveOutput = false;
    Objective objective = Objective::kAccuracy;
    std::string startFile;
};

// Reads the options into `opt`; returns -1 to go on, else the exit status of a usage error,
// --help or --version.
int readOptions(int argc, char** argv, Options& opt) {
    // The codes 'j' and 's' serve the switch below and are not in the short option string, so -j
    // and -s are not accepted as short forms; -o is.
    const option longOptions[] = {{"output", required_argument, nullptr, 'o'},
                                  {"objective", required_argument, nullptr, 'j'},
                                  {"start", required_argument, nullptr, 's'},
                                  {"help", no_argument, nullptr, kHelpOption},
                                  {"version", no_argument, nullptr, kVersionOption},
                                  {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":o:", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'o':
                opt.output = optarg;
                opt.haveOutput = true;
                break;
            case 'j':
                // The word must match exactly; an abbreviation or another case is a usage error.
                // When the option is repeated, the last value holds.
                if (std::strcmp(optarg, "balanced") == 0)
                    opt.objective = Objective::kBalanced;
                else if (std::strcmp(optarg, "accuracy") == 0)
                    opt.objective = Objective::kAccuracy;
                else
                    return usageError(std::cerr, kProg, std::string("unknown objective ") + optarg,
                                      kUsage);
                break;
            case 's':
                opt.startFile = optarg;
                break;
            default:
                return sharedOption(c, argv, kProg, kHelp, kUsage);
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    startCommand();
    Options opt;
    int status = readOptions(argc, argv, opt);
    if (status >= 0)
        return status;
    const std::string& output = opt.output;
    const std::string& startFile = opt.startFile;
    const Objective objective = opt.objective;
    // optind is getopt's global counter, left by readOptions at the first non-option argument, so
    // the options must be read before this test.
    if (argc - optind != 3)
        return usageError(std::cerr, kProg, "expected SOLUTIONFILE TRAINFILE NUMPATTERNS", kUsage);
    if (!opt.haveOutput)
        return usageError(std::cerr, kProg, "-o PRUNEDFILE is required", kUsage);
    const char* solutionFile = argv[optind];
    const char* trainFile = argv[optind + 1];
    long numPatterns;
    if (!parseCount(argv[optind + 2], numPatterns))
        return usageError(std::cerr, kProg, "NUMPATTERNS must be a whole number, 0 or more",
                          kUsage);
    // Every output fault is found before the work, the final write only repeats the check.
    std::vector<std::string> inputs{solutionFile, trainFile};
    if (!startFile.empty())
        inputs.push_back(startFile);
    checkSolutionPath(output, inputs);
    Solution sol;
    readSolution(solutionFile, sol);
    // The width comes from the classifier, so it has to be read before the data can be judged. The
    // argument true says that the patterns carry labels, which the objective needs.
    std::string misfit = dataFileMisfit(trainFile, dataWidth(sol), true, numPatterns);
    if (!misfit.empty())
        return toolError(std::cerr, kProg, misfit);
    // The unique_ptr keeps the data set alive until main ends; data is just a shorter way to reach
    // it.
    std::unique_ptr<DataSet> patterns = loadPatterns(sol, trainFile, numPatterns);
    DataSet& data = *patterns;
    // Every line flushed: a stopped prune keeps its log.
    std::cout << std::fixed << std::setprecision(3) << std::unitbuf;
    summary("before", sol, data);
    if (!startFile.empty()) {
        // Forward search from a classifier whose agents are among these (a seed's own pruned
        // classifier in a union of seeds): the result is never worse than it.
        Solution start;
        readSolution(startFile, start);
        // Both classifiers are judged on the one data set loaded for sol, so the feature count,
        // the categories and the input map must be equal. A different column map would feed the
        // start classifier's programs other features.
        if (start._numFeatures != sol._numFeatures || start._categories != sol._categories ||
            start._inputs._width != sol._inputs._width ||
            start._inputs._columns != sol._inputs._columns)
            DIE("start classifier does not fit");
        // sol supplies the agents to choose from and receives the result, which the summary and
        // the write below then use.
        pruneFrom(sol, start, data, objective, std::cout);
    } else {
        prune(sol, data, objective, std::cout);
    }
    // Measured on the same patterns as the first summary, so the two lines can be compared
    // directly.
    summary("after", sol, data);
    // Pruning goes by the highest bid; the input map still holds.
    if (!sol._readout.empty()) {
        // Assigning an empty readout has to come before the write; otherwise the file would keep
        // weights made for the agents as they were before the search.
        sol._readout = Readout();
        std::cerr << kProg << ": " << kReadoutDropped << std::endl;
    }
    writeSolution(output, sol, inputs);
    return finishCommand(std::cout, 0);
}
