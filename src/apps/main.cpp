/*
 * Runs one training from a parameter file. It answers a lone --help or --version, loads and echoes
 * the parameters, tests the solution path if one is named, and then hands everything to train().
 * The Args object carries the settings through all these steps.
 */
#include <cstring>
#include <iostream>

#include "base/misc.h"
#include "evolution/solution.h"
#include "evolution/train.h"
#include "files/args.h"
#include "files/cli.h"

namespace {

const char* const kHelp =
    "Usage: bidgp PARAMFILE\n"
    "Trains a classifier of bidding programs by linear genetic programming on the training\n"
    "set named in PARAMFILE and measures it on the training and the test set.\n"
    "\n"
    "PARAMFILE holds whitespace-separated entries TYPE KEY VALUE (TYPE is long, double or\n"
    "string); every key the run reads must be present: seed, trainDataFile,\n"
    "trainNumPatterns, testDataFile, testNumPatterns, numFeatures, numTests, numAgents,\n"
    "numEpochs, outputMod, minIndSize, maxIndSize, pBidDelete, pBidAdd, pBidMutate, pBidSwap.\n"
    "With \"string solutionFile PATH\" the trained classifier is also written to PATH.\n"
    "\n"
    "The progress and the reports go to standard output. Any error writes one line to\n"
    "standard error and aborts the run.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
    startCommand();
    // Only as the single argument: every other command line keeps its meaning.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        // Flushed at once, before finishCommand gets the stream to settle the exit status.
        std::cout << kHelp << std::flush;
        return finishCommand(std::cout, 0);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        writeVersion(std::cout, "bidgp");
        return finishCommand(std::cout, 0);
    }
    // No return follows, so the code below relies on DIE ending the process: without an argument,
    // argv[1] is a null pointer.
    if (argc != 2)
        DIE("parameter file not specified");
    Args args(argv[1]);
    std::cout << args << std::endl;
    // A solution file that cannot be written is found before the training, not after it.
    if (args.hasString("solutionFile")) {
        // Collects the files the run reads, to be passed along with the output path. The hasString
        // test keeps at() from throwing on an absent key, so a missing data file entry is not
        // reported here.
        std::vector<std::string> inputs{argv[1]};
        for (const char* key : {"trainDataFile", "testDataFile"})
            if (args.hasString(key))
                inputs.push_back(args._stringArgs.at(key));
        checkSolutionPath(args._stringArgs.at("solutionFile"), inputs);
    }
    train(args, std::cout);
    return finishCommand(std::cout, 0);
}
