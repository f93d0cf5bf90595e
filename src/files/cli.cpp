/*
 * Gathers the start, end, option and error handling that command-line programs share. The error
 * helpers only print and hand back a status, so the caller must return it to end the program,
 * whereas a failed check of standard output goes to DIE. sharedOption builds on the others: help
 * and version text pass through finishCommand, option errors through usageError.
 */
#include "files/cli.h"

#include <getopt.h>
#include <sys/stat.h>

#include <iostream>

#include "base/misc.h"
#include "engine/mathlib.h"
#include "files/fileout.h"
#include "files/patterncheck.h"

void startCommand() {
    installOutOfMemoryHandler();
    if (standardOutputClosed())
        DIE("cannot write standard output");
}

int finishCommand(std::ostream& out, int status) {
    if (!streamWritten(out))
        DIE("cannot write standard output");
    return status;
}

void writeVersion(std::ostream& out, const char* prog) {
    out << prog << " " << kBidgpVersion << "\n"
        << "math library of the bid programs: " << mathLibraryName() << std::endl;
}

int usageError(std::ostream& err, const char* prog, const std::string& why, const char* usage) {
    err << prog << ": " << why << "\n" << usage << std::endl;
    return 2;
}

int toolError(std::ostream& err, const char* prog, const std::string& why) {
    err << prog << ": " << why << std::endl;
    return 1;
}

std::string dataFileMisfit(const std::string& path, long numFeatures, bool labels,
                           long numPatterns) {
    struct stat st;
    // A path that cannot be examined also counts as fitting, which leaves the failure to the
    // loading: DataSet::load stops on a file it cannot open.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    std::string why = checkPatternFile(path, numFeatures, labels, numPatterns);
    return why.empty() ? why : path + ": " + why;
}

bool parseCount(const char* word, long& value) {
    return parseLong(word, value) && value >= 0;
}

int sharedOption(int c, char** argv, const char* prog, const char* help, const char* usage) {
    switch (c) {
        case kHelpOption:
            std::cout << help << std::flush;
            return finishCommand(std::cout, 0);
        case kVersionOption:
            writeVersion(std::cout, prog);
            return finishCommand(std::cout, 0);
        // getopt_long reports a missing value as ':' only when the option string begins with a
        // colon; otherwise it arrives as '?'.
        case ':':
            return usageError(std::cerr, prog, std::string(argv[optind - 1]) + " needs a value",
                              usage);
        case '?':
            return usageError(std::cerr, prog, std::string("unknown option ") + argv[optind - 1],
                              usage);
        default:
            // The end of the options, also -1, lands here too, so callers must test `c`
            // themselves.
            return -1;
    }
}
