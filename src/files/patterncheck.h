// Checks of a pattern file against what a run or a classifier expects of it: the line layout,
// the tokens, the labels, the class counts and (with saved scaling ranges) whether the values
// look like data scaled the same way. The trainer does not use it; the tools do, before they
// hand a file to a classifier, and bidgp-check shows its result.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

// The longest line a pattern file may have; a longer one (a binary file, /dev/zero) stops the
// check there instead of filling memory.
constexpr long kMaxPatternLine = 1L << 20;
// What a longer line is called in the problems.
constexpr const char* kTooLongText = "longer than 1 MiB";
// Problems kept word for word; the rest are only counted.
constexpr long kKeptProblems = 10;

// The feature ranges saved by bidgp-scale: the training minimum and maximum of every feature
// and the target range the data were scaled to.
struct ScaleRanges {
    std::vector<double> _low;
    std::vector<double> _high;
    double _targetLow = 0.0;
    double _targetHigh = 1.0;
};

struct CheckOptions {
    long _numFeatures = 0;
    bool _labels = true;
    // Patterns the user means to read (only those lines are checked); -1 checks every line.
    long _numPatterns = -1;
    // Stop at the first problem (the one-line check of the classifier tools).
    bool _firstOnly = false;
    // The line-layout message speaks of the classifier ("the classifier expects 4 features").
    bool _forClassifier = false;
    const ScaleRanges* _ranges = nullptr;                  // warn about unscaled data
    const std::map<int, std::string>* _classes = nullptr;  // labels must be among these
};

struct LineProblem {
    long _line;
    std::string _message;  // the whole message, starting with "line N"
};

struct PatternCheck {
    long _lines = 0;                     // lines read, empty ones included
    long _patterns = 0;                  // good pattern lines
    long _patternLines = 0;              // non-empty lines
    long _numProblems = 0;               // every bad line, counted once
    long _firstBadLine = 0;              // 0 when there is none
    std::vector<LineProblem> _problems;  // the first kKeptProblems
    std::vector<std::string> _errors;    // faults of the whole file (no pattern, too few, ...)
    std::vector<std::string> _hints;     // what the faults suggest ("is numFeatures 18?")
    std::map<int, long> _classCounts;    // label -> patterns, good lines only
    std::vector<std::string> _warnings;  // the file is usable, but look at it
    bool _stopped = false;               // a line too long ended the check early

    bool ok() const { return _numProblems == 0 && _errors.empty(); }
};

// Reads a pattern file from `in` and checks every line by `opt`.
PatternCheck checkPatterns(std::istream& in, const CheckOptions& opt);

// The human-readable result: problems and warnings, each line prefixed by `name` (the file's
// name), to `err`; the summary (patterns, classes, the parameter-file numbers) to `out`.
void writeCheckReport(std::ostream& out, std::ostream& err, const std::string& name,
                      const PatternCheck& check, const CheckOptions& opt);

// The same result as one JSON object (for the Python tools).
void writeCheckJson(std::ostream& out, const std::string& name, const PatternCheck& check,
                    const CheckOptions& opt);

// The check the classifier tools make before using a data file: "" when the first
// `numPatterns` patterns lie one per line with the right number of values, else the one-line
// reason ("line 1 has 5 values; the classifier expects 4 features and a label").
std::string checkPatternFile(const std::string& path, long numFeatures, bool labels,
                             long numPatterns);

// The most features a ranges file may announce.
constexpr long kMaxRangesFeatures = 100000000;

// Reads saved scaling ranges, checked whole: the header, a finite target range with its low
// end below its high end, the feature count, per feature a finite minimum not above its
// maximum, nothing after; "" when fine, else the reason.
std::string readScaleRanges(const std::string& path, ScaleRanges& ranges);

// First line of a classes file; then one "LABEL<TAB>NAME" line per class, labels ascending.
constexpr const char* kClassesMagic = "bidgp-classes 1";

// Reads a classes file; "" when fine, else the reason (with its line).
std::string readClasses(const std::string& path, std::map<int, std::string>& classes);
// Reads a classes file; a bad one ends the run with the fatal line.
std::map<int, std::string> readClasses(const std::string& path);

// Reads a classes file that must name every one of `categories` (a classifier's); "" when
// fine, else the reason.
std::string readClassesOf(const std::string& path, const std::vector<int>& categories,
                          std::map<int, std::string>& classes);

// First line of a feature names file; then one "FEATURE<TAB>NAME" line per named feature,
// features numbered from 1 (the pattern file's columns) and ascending.
constexpr const char* kFeaturesMagic = "bidgp-features 1";

// Reads a feature names file for a classifier of numFeatures features; "" when fine, else
// the reason (with its line).
std::string readFeatureNames(const std::string& path, long numFeatures,
                             std::map<int, std::string>& names);
