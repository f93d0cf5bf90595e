/*
 * Applies a saved classifier to a data file and prints its decisions, all bids or all scores. The
 * classifier is read first, because the class names, the readout and the expected data width are
 * tested against it. The data then passes through spoolStream, which may replace its path by that
 * of a private copy, and through dataFileMisfit before a prediction starts. Messages keep using
 * the name the user gave.
 */
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/misc.h"
#include "classifier/predict.h"
#include "files/cli.h"
#include "files/patterncheck.h"

namespace {

const char* const kProg = "bidgp-predict";
const char* const kUsage =
    "usage: bidgp-predict SOLUTIONFILE DATAFILE NUMPATTERNS [--no-labels] "
    "[--classes CLASSESFILE]";
const char* const kHelp =
    "Usage: bidgp-predict SOLUTIONFILE DATAFILE NUMPATTERNS [--no-labels] [--classes CLASSESFILE]\n"
    "                     [--bids | --scores]\n"
    "Applies the classifier saved in SOLUTIONFILE to the first NUMPATTERNS patterns of\n"
    "DATAFILE, exactly as the test phase of a training run does. Writes one line per pattern\n"
    "(INDEX ACTION BID: the winner's class and its bid), then the three report lines of the\n"
    "data set as a training run writes them. A classifier with a readout chooses the class of\n"
    "the highest score (bias plus weighted bids; an exact tie goes to the lower class), and\n"
    "its lines show that score in place of the bid. A classifier with an input map reads\n"
    "DATAFILE with the map's width of features (bidgp-show prints it) and gives each program\n"
    "feature its mapped column.\n"
    "\n"
    "  --no-labels            the patterns are features only: just the per-pattern lines\n"
    "  --classes CLASSESFILE  name the winner's class by CLASSESFILE (first line\n"
    "                         \"bidgp-classes 1\", then LABEL<TAB>NAME per class)\n"
    "  --bids                 instead, one line per pattern with every agent's bid, in the\n"
    "                         classifier's agent order, as %.17g separated by blanks\n"
    "  --scores               instead, one line per pattern with the readout's score of every\n"
    "                         class, in ascending category order, as %.17g separated by\n"
    "                         blanks (a classifier with a readout only)\n"
    "  --help                 show this help and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "Exit status 0 on success, 1 when DATAFILE or CLASSESFILE does not fit the classifier or\n"
    "--scores is asked of a classifier without a readout,\n"
    "2 on a usage error; a bad solution file or pattern ends the run with a fatal line.\n";

// A data file that is not a regular file (a pipe) can be read once, and reading a token is
// unbounded: it is copied here first, line by line with the pattern check's bound on a line
// and up to the patterns asked for, into an unlinked private file that the check and the
// reading both see (as /dev/fd/N). Returns "" or the reason, naming the user's file; `path`
// becomes the copy's.
std::string spoolStream(std::string& path, long numPatterns) {
    struct stat st;
    // A path that cannot be examined, a regular file and a directory are left unchanged with no
    // reason given, so the caller goes on to dataFileMisfit with the original path.
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return "";
    // Refused before opening, since a device such as /dev/zero never ends.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return path + " is a device, not a data file";
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return "cannot open " + path;
    // An empty TMPDIR counts as unset; otherwise the copy would be created in the root folder.
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/bidgp-predict.XXXXXX";
    // mkstemp replaces the six X characters in place, which is why it gets the string's own
    // buffer, and it creates and opens the file in one step.
    int fd = mkstemp(&name[0]);
    if (fd < 0) {
        std::fclose(in);
        return "cannot copy " + path + ": no private file";
    }
    // The name disappears at once, but the data lives as long as a descriptor is open. Nothing is
    // left behind, even when the run ends through a fatal line.
    unlink(name.c_str());
    FILE* out = fdopen(fd, "wb");
    long lineLength = 0, lines = 0, patterns = 0;
    bool blank = true;
    std::string why;
    // The count is tested before the next character is read, so 0 patterns read nothing, and the
    // copy ends right after the last line needed without waiting for more from the pipe. With
    // numPatterns 2 and the lines "1 2", "", "3 4", "5 6", the count goes 1, 1, 2 and the fourth
    // line is not read.
    for (int c; patterns < numPatterns && (c = getc_unlocked(in)) != EOF;) {
        putc_unlocked(c, out);
        if (c == '\n') {
            lines++;
            // Blank lines are copied and counted as lines, which keeps line numbers true to the
            // source, but they do not count as patterns.
            patterns += blank ? 0 : 1;
            lineLength = 0;
            blank = true;
            continue;
        }
        // The newline is not counted, so a line of exactly kMaxPatternLine characters still
        // passes. The line number is lines + 1 because the current line has not ended yet.
        if (++lineLength > kMaxPatternLine) {
            why = path + ": line " + std::to_string(lines + 1) + " is " + kTooLongText;
            break;
        }
        // A carriage return counts as blank, so an empty line with Windows line ends is not taken
        // for a pattern.
        if (c != ' ' && c != '\t' && c != '\r')
            blank = false;
    }
    std::fclose(in);
    // Buffered bytes must reach the file before it is opened again by path, and a full disk may
    // only show up here.
    if (std::fflush(out) != 0)
        why = "cannot copy " + path + ": the private file cannot be written";
    if (!why.empty()) {
        // Closing the last descriptor also frees the copy, as its name is already gone.
        std::fclose(out);
        return why;
    }
    // On Linux, opening this path opens the file anew from its start, so each reader begins at the
    // first line although the writing position is at the end.
    path = "/dev/fd/" + std::to_string(fileno(out));  // kept open for the rest of the run
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    startCommand();
    bool labels = true;
    std::string classesFile;
    bool bids = false, scores = false;
    const option longOptions[] = {{"no-labels", no_argument, nullptr, 'n'},
                                  {"classes", required_argument, nullptr, 'c'},
                                  {"bids", no_argument, nullptr, 'b'},
                                  {"scores", no_argument, nullptr, 's'},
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
            case 'b':
                bids = true;
                break;
            case 's':
                scores = true;
                break;
            default:
                return sharedOption(c, argv, kProg, kHelp, kUsage);
        }
    }
    if (argc - optind != 3)
        return usageError(std::cerr, kProg, "expected SOLUTIONFILE DATAFILE NUMPATTERNS", kUsage);
    if (bids && scores)
        return usageError(std::cerr, kProg, "--bids and --scores do not go together", kUsage);
    const char* solutionFile = argv[optind];
    // Kept apart from dataFile, which may become the path of the copy, so that messages and
    // reports can show the user's name.
    const std::string given = argv[optind + 1];
    std::string dataFile = given;
    long numPatterns;
    if (!parseCount(argv[optind + 2], numPatterns))
        return usageError(std::cerr, kProg, "NUMPATTERNS must be a whole number, 0 or more",
                          kUsage);
    Solution sol;
    readSolution(solutionFile, sol);
    ClassNames names;
    if (!classesFile.empty()) {
        std::string why = readClassesOf(classesFile, sol._categories, names);
        if (!why.empty())
            return toolError(std::cerr, kProg, why);
    }
    // Tested before the data is touched, so a pipe is not consumed for a request that cannot be
    // met.
    if (scores && sol._readout.empty())
        return toolError(std::cerr, kProg,
                         std::string(solutionFile) + " has no readout: --scores needs one");
    std::string misfit = spoolStream(dataFile, numPatterns);
    if (misfit.empty()) {
        misfit = dataFileMisfit(dataFile, dataWidth(sol), labels, numPatterns);
        // For a copy at /dev/fd/3 made from "feed", a message starting with "/dev/fd/3" has those
        // 9 characters replaced by "feed". Without a copy both names are equal and the text stays
        // the same.
        if (misfit.compare(0, dataFile.size(), dataFile) == 0)  // the copy's name: the user's
            misfit = given + misfit.substr(dataFile.size());
    }
    if (!misfit.empty())
        return toolError(std::cerr, kProg, misfit);
    // A null pointer tells the prediction functions that no class names were given.
    const ClassNames* shown = classesFile.empty() ? nullptr : &names;
    // The tables take no class names, but a classes file given with them has still been read and
    // tested above. The labels flag is passed on because the table can be asked for with or
    // without a label column.
    if (bids || scores)
        predictTable(sol, dataFile, numPatterns, labels,
                     bids ? PatternValues::kBids : PatternValues::kScores, std::cout);
    else if (labels)
        predictLabelled(sol, dataFile, numPatterns, std::cout, shown, given);
    else
        predictUnlabelled(sol, dataFile, numPatterns, std::cout, shown);
    return finishCommand(std::cout, 0);
}
