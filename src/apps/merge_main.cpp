/*
 * Joins several saved classifiers into one file. The command line gives the inputs and the output,
 * and the output path is tested before any input is read. Each input is then loaded and its input
 * map compared with the first one's, so a mismatch stops the run before anything is merged or
 * written. The loaded parts go to mergeSolutions in command line order.
 */
#include <getopt.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/misc.h"
#include "classifier/merge.h"
#include "files/cli.h"

namespace {

const char* const kProg = "bidgp-merge";
const char* const kUsage = "usage: bidgp-merge SOLUTIONFILE... -o MERGEDFILE";
const char* const kHelp =
    "Usage: bidgp-merge SOLUTIONFILE... -o MERGEDFILE\n"
    "Writes one classifier holding the agents of all the given ones, in order. Ids stay as\n"
    "they are when no id occurs twice; otherwise the ids of each file after the first are\n"
    "shifted to start one above the largest id so far. The feature counts and the categories\n"
    "must agree, and so must the input maps (the merged file keeps the map). Readouts are\n"
    "dropped, with a note on standard error: their weights belong to each file's own agents.\n"
    "\n"
    "  -o, --output MERGEDFILE   where the merged classifier goes (required)\n"
    "  --help                    show this help and exit\n"
    "  --version                 show the version and exit\n"
    "\n"
    "Exit status 0 on success, 1 when the input maps differ, 2 on a usage error; a bad\n"
    "solution file or output file, or classifiers that do not agree otherwise, end the run\n"
    "with a fatal line.\n";

}  // namespace

int main(int argc, char** argv) {
    startCommand();
    std::string output;
    const option longOptions[] = {{"output", required_argument, nullptr, 'o'},
                                  {"help", no_argument, nullptr, kHelpOption},
                                  {"version", no_argument, nullptr, kVersionOption},
                                  {nullptr, 0, nullptr, 0}};
    // Turns off getopt's own messages. With the leading ':' in the option string, a missing value
    // comes back as ':' and an unknown option as '?', and both go to sharedOption.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":o:", longOptions, nullptr)) != -1;) {
        if (c == 'o')
            output = optarg;
        else
            return sharedOption(c, argv, kProg, kHelp, kUsage);
    }
    // GNU getopt_long moves the non-options to the end of argv, so optind marks the first input
    // even when -o stands before or between the files.
    if (argc - optind < 1)
        return usageError(std::cerr, kProg, "expected SOLUTIONFILE...", kUsage);
    if (output.empty())
        return usageError(std::cerr, kProg, "-o MERGEDFILE is required", kUsage);
    std::vector<std::string> inputs(argv + optind, argv + argc);
    // Every output fault is found before the work, the final write only repeats the check.
    checkSolutionPath(output, inputs);
    // Owns the loaded classifiers, while parts holds plain pointers in the same order. Each one
    // sits on the heap, so those pointers stay valid when this vector grows.
    std::vector<std::unique_ptr<Solution>> owned;
    std::vector<Solution*> parts;
    for (const std::string& in : inputs) {
        owned.emplace_back(new Solution);
        readSolution(in, *owned.back());
        parts.push_back(owned.back().get());
        // The first file is compared with itself; each later one is compared with the first, whose
        // name therefore opens the message.
        if (!sameInputs(*parts.back(), *parts.front()))
            return toolError(std::cerr, kProg,
                             inputs.front() + " and " + in + " read their data through " +
                                 "different input maps");
    }
    Solution merged;
    // A true result makes the note about dropped readouts appear on standard error, apart from
    // what the merge writes to standard output.
    if (mergeSolutions(parts, merged, std::cout))
        std::cerr << kProg << ": " << kReadoutDropped << std::endl;
    writeSolution(output, merged, inputs);
    return finishCommand(std::cout, 0);
}
