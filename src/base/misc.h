// The fatal-error routine and the vector comparisons of the coevolution.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Tolerance below which two bids tie and a win counts as profitable.
constexpr double kBidTolerance = 0.00001;
// Whether two bids (or a win's due and reward) are within that tolerance.
inline bool bidsTie(double a, double b) {
    return std::fabs(a - b) < kBidTolerance;
}
// Tolerance of every comparison of real vectors and of every distinction.
constexpr double kVectorTolerance = 0.1;

// Writes the one fatal line to standard error and aborts the process.
[[noreturn]] void die(const char* file, const char* func, int line, const char* msg);

// Every check reports the file and function that hold it.
#define DIE(msg) die(__FILE__, __func__, __LINE__, msg)

// Whether `name` names a directory, which opens as a file but reads as nothing.
bool isDirectory(const char* name);

// Reads a whole command-line word as a decimal long; false if it is not one.
bool parseLong(const char* word, long& value);

// The numbers of the files, one grammar for every reader (the Python tools call these through
// the binding). A real is what formatted input of a double takes whole in the C locale: a
// sign, decimal digits with at most one point, an exponent; no hexadecimal form, no inf or nan,
// no byte glued on. An overflow is out of range; an underflow reads as its nearest double.
// kNotFinite: strtod reads the word as an infinity or a NaN.
enum class Number { kGood, kNotNumber, kNotFinite, kOutOfRange };
Number readRealWord(const std::string& word, double& x);
// A whole word as a decimal integer from lo to hi: a minus sign (and a plus only when `plus`),
// then digits; kOutOfRange beyond the bounds.
Number readIntegerWord(const std::string& word, long& v, bool plus, long lo, long hi);

// Makes a failed allocation end the run with the fatal line instead of an uncaught exception.
void installOutOfMemoryHandler();
// The fatal error of a failed allocation, also for sizes known in advance to be impossible.
[[noreturn]] void outOfMemory();

// True when `is` is Pareto-dominated by `by` (larger is better).
bool dominated(const std::vector<int>& is, const std::vector<int>& by);
bool dominated(const std::vector<double>& is, const std::vector<double>& by, double e);

bool isEqual(const std::vector<int>& x, const std::vector<int>& y);
// The same tests on vectors of 0/1 entries packed into `words` 64-bit words each.
bool dominated(const uint64_t* is, const uint64_t* by, size_t words);
bool isEqual(const uint64_t* x, const uint64_t* y, size_t words);
bool isEqual(const std::vector<double>& x, const std::vector<double>& y, double e);

// In library use (Python, fuzzing) a fatal error raises this instead of aborting: what() is
// the whole fatal line without its line end, `msg` the fixed message alone.
struct FatalError : std::runtime_error {
    const char* msg;
    FatalError(const std::string& line, const char* m) : std::runtime_error(line), msg(m) {}
};

// Chooses between aborting (the command line's way, the default) and throwing FatalError.
// Fuzz builds throw from the start.
void setFatalThrows(bool throws);
bool fatalThrows();
