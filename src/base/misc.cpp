/*
 * Shared helpers for ending the run on a fatal error, parsing numbers strictly and comparing
 * outcome vectors. Fatal errors go through die, which aborts or, when a process-wide switch is
 * set, throws; running out of memory takes the same way once the handler is installed. The
 * dominance tests stop at the first entry that rules dominance out, and equal vectors do not
 * dominate each other.
 */
#include "base/misc.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include <sys/stat.h>

namespace {
#ifdef BIDGP_FUZZ
std::atomic<bool> throwOnFatal{true};
#else
std::atomic<bool> throwOnFatal{false};
#endif
}  // namespace

void setFatalThrows(bool throws) {
    throwOnFatal = throws;
}

bool fatalThrows() {
    return throwOnFatal;
}

void die(const char* file, const char* func, int line, const char* msg) {
    const char* base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    std::string text = std::string("error in file ") + base + " function " + func + " line " +
                       std::to_string(line) + ": " + msg + "... exiting";
    if (throwOnFatal)
        throw FatalError(text, msg);
    std::cerr << text << std::endl;
    std::abort();
}

bool parseLong(const char* word, long& value) {
    char* end = nullptr;
    // strtol reports overflow through errno and never clears it, so an old error would spoil a
    // good number. "12x" fails because end stops at the x; value is written even on failure.
    errno = 0;
    value = std::strtol(word, &end, 10);
    return end != word && *end == '\0' && errno == 0;
}

bool isDirectory(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

void outOfMemory() {
    // operator new calls its handler again whenever it returns, so this must not return; die
    // either throws or aborts.
    die(__FILE__, "operator new", __LINE__, "cannot allocate memory");
}

void installOutOfMemoryHandler() {
    std::set_new_handler(outOfMemory);
}

bool dominated(const std::vector<int>& is, const std::vector<int>& by) {
    if (is.size() != by.size())
        DIE("outcome vectors do not match");
    bool equal = true;
    for (size_t i = 0; i < is.size(); i++) {
        if (is[i] == by[i])
            continue;
        // {1, 0} is dominated by {1, 1}, but {1, 0} against {0, 1} fails here at the first entry.
        if (is[i] > by[i])
            return false;
        equal = false;
    }
    return !equal;
}

bool dominated(const std::vector<double>& is, const std::vector<double>& by, double e) {
    if (is.size() != by.size())
        DIE("outcome vectors do not match");
    bool equal = true;
    for (size_t i = 0; i < is.size(); i++) {
        // Differences below e count as equal: with e = 0.1, 0.55 against 0.5 neither rules
        // dominance out nor supports it.
        if (std::fabs(is[i] - by[i]) < e)
            continue;
        if (is[i] > by[i])
            return false;
        equal = false;
    }
    return !equal;
}

bool isEqual(const std::vector<int>& x, const std::vector<int>& y) {
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); i++)
        if (x[i] != y[i])
            return false;
    return true;
}

bool dominated(const uint64_t* is, const uint64_t* by, size_t words) {
    bool equal = true;
    for (size_t k = 0; k < words; k++) {
        // A bit set in is but not in by rules dominance out. 0101 is dominated by 0111: nothing is
        // left over here, and the extra bit of by clears equal.
        if (is[k] & ~by[k])
            return false;
        if (by[k] & ~is[k])
            equal = false;
    }
    return !equal;
}

bool isEqual(const uint64_t* x, const uint64_t* y, size_t words) {
    for (size_t k = 0; k < words; k++)
        if (x[k] != y[k])
            return false;
    return true;
}

bool isEqual(const std::vector<double>& x, const std::vector<double>& y, double e) {
    if (x.size() != y.size())
        return false;
    // Negated so that a NaN difference, for which the comparison is false, counts as unequal.
    for (size_t i = 0; i < x.size(); i++)
        if (!(std::fabs(x[i] - y[i]) < e))
            return false;
    return true;
}
