// bidgp-check: says what is wrong with a pattern file, or how many patterns and classes it holds.
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "base/misc.h"
#include "files/cli.h"
#include "files/paramcheck.h"
#include "files/patterncheck.h"

namespace {

const char* const kUsage =
    "usage: bidgp-check PATTERNS NUMFEATURES [--no-labels] [--ranges RANGES] "
    "[--classes CLASSES] [--json]\n"
    "       bidgp-check --params PARAMFILE";

const char* const kHelp =
    "Checks a pattern file: every line must hold NUMFEATURES numbers and an integer label\n"
    "(only the numbers with --no-labels). Problems go to standard error with their line, the\n"
    "patterns and classes to standard output. --ranges RANGES (saved by bidgp-scale) warns\n"
    "when the values look unscaled; --classes CLASSES requires the labels to be among those\n"
    "of the classes file and shows their names; --json writes the result as one JSON object.\n"
    "For a classifier with an input map, NUMFEATURES is the map's width (the data's feature\n"
    "count, which bidgp-show prints), not the classifier's feature count.\n"
    "\n"
    "--params PARAMFILE checks a parameter file before training instead: every entry reads\n"
    "as the trainer reads it, every key the trainer needs is there with its type (long,\n"
    "double or string), the values lie in range (probabilities in [0, 1], sizes, counts and\n"
    "outputMod at least 1, maxIndSize not below minIndSize, numTests at most half of\n"
    "trainNumPatterns and at least the number of classes), and trainDataFile and\n"
    "testDataFile open (relative to the current folder, as for the trainer) with numFeatures\n"
    "values and a label per line and the stated pattern counts. Each problem names its key or\n"
    "line. The trainer's own messages are not changed by this check.\n"
    "\n"
    "Exit status 0 when the file is fine (warnings allowed), 1 when it is not, 2 on a usage\n"
    "error.\n";

const char* const kProg = "bidgp-check";

// Hands back the status that usageError returns, so a caller can report and leave in one
// statement; fail() does the same for faults in the files rather than in the command line.
int usage(const std::string& why) {
    return usageError(std::cerr, kProg, why, kUsage);
}

int fail(const std::string& why) {
    return toolError(std::cerr, kProg, why);
}

// What the command line says.
struct Request {
    // PATTERNS goes to index 0 and NUMFEATURES to index 1; numPositional tells how many of the two
    // are filled.
    std::string positional[2];
    int numPositional = 0;
    // An empty name means that the option was not given; main tests for that instead of keeping
    // separate flags.
    std::string rangesFile, classesFile, paramsFile;
    bool labels = true;
    bool json = false;
};

// Reads the command line into `r`; returns -1 to go on, else the exit status of a usage error,
// --help or --version.
int readRequest(int argc, char** argv, Request& r) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Arguments are handled strictly from left to right, so --help wins over a mistake after
        // it but not over an unknown option before it.
        if (a == "--help" || a == "-h") {
            std::cout << kUsage << "\n\n" << kHelp;
            return finishCommand(std::cout, 0);
        }
        if (a == "--version") {
            writeVersion(std::cout, kProg);
            return finishCommand(std::cout, 0);
        }
        if (a == "--no-labels") {
            r.labels = false;
        } else if (a == "--json") {
            r.json = true;
        } else if (a == "--ranges" || a == "--classes" || a == "--params") {
            // The argument after the option is taken as its value whatever it looks like, so
            // "--ranges --json" names a file called --json. The conditional expression below
            // selects the field to assign, and ++i keeps the loop from reading the value again as
            // an argument.
            if (i + 1 >= argc)
                return usage(a + " needs a file name");
            (a == "--ranges"    ? r.rangesFile
             : a == "--classes" ? r.classesFile
                                : r.paramsFile) = argv[++i];
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            // A dash followed by a digit does not get here: "-5" counts as positional, so as
            // NUMFEATURES it is refused with the message about whole numbers. A lone "-" is
            // positional too. The cast to unsigned char is needed because isdigit is undefined for
            // negative char values.
            return usage("unknown option " + a);
        } else if (r.numPositional < 2) {
            r.positional[r.numPositional++] = a;
        } else {
            return usage("too many arguments");
        }
    }
    // -1 cannot be mistaken for an exit status, as those are 0 or more; main tests the sign.
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    startCommand();
    Request r;
    int status = readRequest(argc, argv, r);
    if (status >= 0)
        return status;
    if (!r.paramsFile.empty()) {
        // Anything given beside --params is refused rather than silently ignored. This branch
        // comes before the count of positional arguments, since a parameter check has none.
        if (r.numPositional > 0 || !r.rangesFile.empty() || !r.classesFile.empty() || r.json ||
            !r.labels)
            return usage("--params PARAMFILE goes alone");
        ParamCheck check = checkParamFile(r.paramsFile);
        writeParamCheck(std::cout, std::cerr, r.paramsFile, check);
        return finishCommand(std::cout, check.ok() ? 0 : 1);
    }
    const std::string* positional = r.positional;
    const int numPositional = r.numPositional;
    const std::string &rangesFile = r.rangesFile, &classesFile = r.classesFile;
    const bool json = r.json;
    CheckOptions opt;
    opt._labels = r.labels;
    if (numPositional < 2)
        return usage("PATTERNS and NUMFEATURES are required");
    long numFeatures;
    // The order of the tests matters: numFeatures has no value until parseLong succeeds, and ||
    // stops at the first true operand.
    if (!parseLong(positional[1].c_str(), numFeatures) || numFeatures < 1 ||
        numFeatures > 100000000)
        return usage("NUMFEATURES must be a whole number of at least 1, not '" + positional[1] +
                     "'");
    opt._numFeatures = numFeatures;
    // Declared outside the block because opt keeps a pointer to it, which must stay valid until
    // the report is written. The same holds for the classes map below.
    ScaleRanges ranges;
    if (!rangesFile.empty()) {
        // The readers return an empty string on success and the reason otherwise.
        std::string why = readScaleRanges(rangesFile, ranges);
        if (!why.empty())
            return fail(why);
        opt._ranges = &ranges;
    }
    std::map<int, std::string> classes;
    if (!classesFile.empty()) {
        // Refused before the classes file is opened, so the usage error comes first even when that
        // file is bad.
        if (!opt._labels)
            return usage("--classes needs labels; it does not go with --no-labels");
        std::string why = readClasses(classesFile, classes);
        if (!why.empty())
            return fail(why);
        opt._classes = &classes;
    }
    const std::string& name = positional[0];
    std::ifstream in(name);
    // The directory test is needed beside is_open, because on Linux opening a directory for
    // reading can succeed and only the reads fail.
    if (!in.is_open() || isDirectory(name.c_str()))
        return fail("cannot open " + name);
    PatternCheck check = checkPatterns(in, opt);
    // JSON gets standard output alone, while the plain report is split over both streams; the exit
    // status below follows check.ok() in either form.
    if (json)
        writeCheckJson(std::cout, name, check, opt);
    else
        writeCheckReport(std::cout, std::cerr, name, check, opt);
    return finishCommand(std::cout, check.ok() ? 0 : 1);
}
