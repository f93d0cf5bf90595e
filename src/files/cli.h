// What every binary's entry point shares: the start and end checks of the standard streams,
// --help and --version, usage errors and tool errors.
#pragma once

#include <ostream>
#include <string>

// The version every binary names in its --version text.
constexpr const char* kBidgpVersion = "1.1";

// Installs the out-of-memory handler and ends the run with the fatal line "cannot write
// standard output" when standard output is closed (nothing written would reach anyone).
void startCommand();

// Ends the run with the fatal line "cannot write standard output" unless everything written to
// `out` (standard output) reached its file; returns `status` otherwise.
int finishCommand(std::ostream& out, int status);

// The --version text: the program, the version and the math library of the bid programs.
void writeVersion(std::ostream& out, const char* prog);

// A usage error: "PROG: WHY" and the usage line on `err`; returns the exit status 2.
int usageError(std::ostream& err, const char* prog, const std::string& why, const char* usage);

// A fault of the user's files found by a tool's own check: "PROG: WHY" on `err`; returns the
// exit status 1.
int toolError(std::ostream& err, const char* prog, const std::string& why);

// The tools' check of a data file against a classifier (patterncheck.h): "" when it fits, else
// the reason prefixed by the file's name. Only regular files are checked ahead: a pipe can be
// read once, by the loading itself.
std::string dataFileMisfit(const std::string& path, long numFeatures, bool labels,
                           long numPatterns);

// NUMPATTERNS of a tool's command line: a whole number, 0 or more.
bool parseCount(const char* word, long& value);

// getopt_long's entries and the handling of what every tool shares: --help, --version and
// the option errors. sharedOption answers getopt_long's result `c` when it is one of those
// (the returned status ends the program) and returns -1 for a tool's own option.
constexpr int kHelpOption = 'h';
constexpr int kVersionOption = 'V';
int sharedOption(int c, char** argv, const char* prog, const char* help, const char* usage);
