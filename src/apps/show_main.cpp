/*
 * Prints a saved classifier's agents in readable form. Options are parsed first; then the solution
 * is read, and only after it the two name files, because each is checked against something the
 * solution holds: its categories or its feature width. A name file that does not fit comes back as
 * text in `why`, which ends the run through toolError before anything of the classifier is
 * printed.
 */
#include <getopt.h>

#include <iostream>
#include <string>

#include "base/misc.h"
#include "classifier/show.h"
#include "files/cli.h"
#include "files/patterncheck.h"

namespace {

const char* const kProg = "bidgp-show";
const char* const kUsage =
    "usage: bidgp-show SOLUTIONFILE [--classes CLASSESFILE] [--features FEATURESFILE]";
const char* const kHelp =
    "Usage: bidgp-show SOLUTIONFILE [--classes CLASSESFILE] [--features FEATURESFILE]\n"
    "Prints every agent of the classifier saved in SOLUTIONFILE with its program in register\n"
    "notation (x[k] is feature k, from 0). Instructions marked - never reach register 0, so\n"
    "they do not affect the bid.\n"
    "\n"
    "With either option, features are numbered from 1 as the pattern file's columns (x1 is\n"
    "the first; with an input map, the data's columns) and named where FEATURESFILE names\n"
    "them:\n"
    "  --classes CLASSESFILE    name each agent's class by CLASSESFILE (first line\n"
    "                           \"bidgp-classes 1\", then LABEL<TAB>NAME per class)\n"
    "  --features FEATURESFILE  name the features by FEATURESFILE (first line\n"
    "                           \"bidgp-features 1\", then NUMBER<TAB>NAME per named feature,\n"
    "                           numbered from 1); a name that is not a plain word is written\n"
    "                           in brackets\n"
    "  --help                   show this help and exit\n"
    "  --version                show the version and exit\n"
    "\n"
    "Exit status 0 on success, 1 when CLASSESFILE or FEATURESFILE does not fit the\n"
    "classifier, 2 on a usage error; a bad solution file ends the run with a fatal line.\n";

}  // namespace

int main(int argc, char** argv) {
    startCommand();
    std::string classesFile, featuresFile;
    const option longOptions[] = {{"classes", required_argument, nullptr, 'c'},
                                  {"features", required_argument, nullptr, 'f'},
                                  {"help", no_argument, nullptr, kHelpOption},
                                  {"version", no_argument, nullptr, kVersionOption},
                                  {nullptr, 0, nullptr, 0}};
    // Silences getopt's own messages, so that a bad option is reported by sharedOption alone.
    opterr = 0;
    // The leading colon makes a missing option argument come back as ':' rather than '?', which
    // lets sharedOption tell the two cases apart.
    for (int c; (c = getopt_long(argc, argv, ":", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'c':
                classesFile = optarg;
                break;
            case 'f':
                featuresFile = optarg;
                break;
            default:
                return sharedOption(c, argv, kProg, kHelp, kUsage);
        }
    }
    // After the loop optind is the first word that is not an option, so exactly one must remain:
    // none and two are both usage errors.
    if (argc - optind != 1)
        return usageError(std::cerr, kProg, "expected SOLUTIONFILE", kUsage);
    Solution sol;
    readSolution(argv[optind], sol);
    ShowNames names;
    std::string why;
    if (!classesFile.empty())
        why = readClassesOf(classesFile, sol._categories, names.classes);
    // Skipped once the classes file has failed, so `why` keeps the first reason. The width is that
    // of the data's columns when there is an input map, since the names then number those and not
    // the program's features.
    if (why.empty() && !featuresFile.empty())
        why = readFeatureNames(featuresFile,
                               sol._inputs.empty() ? sol._numFeatures : sol._inputs._width,
                               names.features);
    if (!why.empty())
        return toolError(std::cerr, kProg, why);
    // One option is enough to switch the numbering to start from 1; the half of `names` without a
    // file stays empty.
    bool named = !classesFile.empty() || !featuresFile.empty();
    showSolution(sol, std::cout, named ? &names : nullptr);
    return finishCommand(std::cout, 0);
}
