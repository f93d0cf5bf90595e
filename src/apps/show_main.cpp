#include <getopt.h>

#include <iostream>

#include "files/cli.h"
#include "base/misc.h"
#include "classifier/show.h"

namespace {

const char* const kProg = "bidgp-show";
const char* const kUsage = "usage: bidgp-show SOLUTIONFILE";
const char* const kHelp =
    "Usage: bidgp-show SOLUTIONFILE\n"
    "Prints every agent of the classifier saved in SOLUTIONFILE with its program in register\n"
    "notation (x[k] is feature k). Instructions marked - never reach register 0, so they do\n"
    "not affect the bid.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status 0 on success, 2 on a usage error; a bad solution file ends the run with a\n"
    "fatal line.\n";

}  // namespace

int main(int argc, char** argv) {
    startCommand();
    const option longOptions[] = {{"help", no_argument, nullptr, kHelpOption},
                                  {"version", no_argument, nullptr, kVersionOption},
                                  {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        return sharedOption(c, argv, kProg, kHelp, kUsage);
    }
    if (argc - optind != 1)
        return usageError(std::cerr, kProg, "expected SOLUTIONFILE", kUsage);
    Solution sol;
    readSolution(argv[optind], sol);
    showSolution(sol, std::cout);
    return finishCommand(std::cout, 0);
}
