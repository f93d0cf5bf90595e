#include <getopt.h>

#include <iostream>
#include <string>

#include "files/cli.h"
#include "base/misc.h"
#include "files/patterncheck.h"
#include "classifier/predict.h"

namespace {

const char* const kProg = "bidgp-predict";
const char* const kUsage =
    "usage: bidgp-predict SOLUTIONFILE DATAFILE NUMPATTERNS [--no-labels] "
    "[--classes CLASSESFILE]";
const char* const kHelp =
    "Usage: bidgp-predict SOLUTIONFILE DATAFILE NUMPATTERNS [--no-labels] [--classes CLASSESFILE]\n"
    "Applies the classifier saved in SOLUTIONFILE to the first NUMPATTERNS patterns of\n"
    "DATAFILE, exactly as the test phase of a training run does. Writes one line per pattern\n"
    "(INDEX ACTION BID: the winner's class and its bid), then the three report lines of the\n"
    "data set as a training run writes them.\n"
    "\n"
    "  --no-labels            the patterns are features only: just the per-pattern lines\n"
    "  --classes CLASSESFILE  name the winner's class by CLASSESFILE (first line\n"
    "                         \"bidgp-classes 1\", then LABEL<TAB>NAME per class)\n"
    "  --help                 show this help and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "Exit status 0 on success, 1 when DATAFILE or CLASSESFILE does not fit the classifier,\n"
    "2 on a usage error; a bad solution file or pattern ends the run with a fatal line.\n";

}  // namespace

int main(int argc, char** argv) {
    startCommand();
    bool labels = true;
    std::string classesFile;
    const option longOptions[] = {{"no-labels", no_argument, nullptr, 'n'},
                                  {"classes", required_argument, nullptr, 'c'},
                                  {"help", no_argument, nullptr, kHelpOption},
                                  {"version", no_argument, nullptr, kVersionOption},
                                  {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'n':
            labels = false;
            break;
        case 'c':
            classesFile = optarg;
            break;
        default:
            return sharedOption(c, argv, kProg, kHelp, kUsage);
        }
    }
    if (argc - optind != 3)
        return usageError(std::cerr, kProg, "expected SOLUTIONFILE DATAFILE NUMPATTERNS", kUsage);
    const char* solutionFile = argv[optind];
    const char* dataFile = argv[optind + 1];
    long numPatterns;
    if (!parseCount(argv[optind + 2], numPatterns))
        return usageError(std::cerr, kProg, "NUMPATTERNS must be a whole number, 0 or more",
                          kUsage);
    Solution sol;
    readSolution(solutionFile, sol);
    ClassNames names;
    if (!classesFile.empty()) {
        std::string why = readClasses(classesFile, names);
        for (size_t i = 0; why.empty() && i < sol._categories.size(); i++)
            if (names.count(sol._categories[i]) == 0)
                why = classesFile + " names no class " + std::to_string(sol._categories[i]) +
                      " of the classifier";
        if (!why.empty())
            return toolError(std::cerr, kProg, why);
    }
    std::string misfit = dataFileMisfit(dataFile, sol._numFeatures, labels, numPatterns);
    if (!misfit.empty())
        return toolError(std::cerr, kProg, misfit);
    const ClassNames* shown = classesFile.empty() ? nullptr : &names;
    if (labels)
        predictLabelled(sol, dataFile, numPatterns, std::cout, shown);
    else
        predictUnlabelled(sol, dataFile, numPatterns, std::cout, shown);
    return finishCommand(std::cout, 0);
}
