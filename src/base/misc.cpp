/*
 * Ends runs on fatal errors, reads numbers strictly and compares outcome vectors. Fatal errors
 * here go through die, which either throws or aborts by one process-wide switch; a failed
 * allocation reaches it too once the handler is installed. The number readers report failure by
 * their result and leave it to the caller to act, while a dominance test on vectors of different
 * lengths is fatal.
 */
#include "base/misc.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale>
#include <new>
#include <sstream>

#include <sys/stat.h>

namespace {
#ifdef BIDGP_FUZZ
// Atomic, so that die may read it on one thread while setFatalThrows writes it on another.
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
    // Keeps only what follows the last slash: src/base/misc.cpp is reported as misc.cpp.
    const char* base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    std::string text = std::string("error in file ") + base + " function " + func + " line " +
                       std::to_string(line) + ": " + msg + "... exiting";
    // FatalError keeps the `msg` pointer and not a copy, so the message must outlive the
    // exception, as a string literal does.
    if (throwOnFatal)
        throw FatalError(text, msg);
    std::cerr << text << std::endl;
    std::abort();
}

bool parseLong(const char* word, long& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would reject a good word.
    // An empty word fails by end == word, and 12x by the x left at *end.
    errno = 0;
    value = std::strtol(word, &end, 10);
    return end != word && *end == '\0' && errno == 0;
}

Number readRealWord(const std::string& word, double& x) {
    // Formatted input and strtod both skip leading spaces; a word has none.
    if (word.empty() || std::isspace(static_cast<unsigned char>(word[0])))
        return Number::kNotNumber;
    std::istringstream in(word);
    // The classic locale keeps the point as decimal sign whatever locale the process has set.
    in.imbue(std::locale::classic());
    in >> x;
    // fail() must be asked before peek(), because peeking at a stream already at its end sets the
    // fail bit. A character left over, as in 1.5x, sends the word on to strtod.
    if (!in.fail() && in.peek() == std::char_traits<char>::eof())
        return std::isfinite(x) ? Number::kGood : Number::kNotFinite;
    // Why not: strtod tells a non-finite value or one out of range from a word.
    const char* s = word.c_str();
    char* end = nullptr;
    errno = 0;
    double y = std::strtod(s, &end);
    // Comparing with the word's size also refuses a word with a null byte inside, where strtod
    // stops early.
    if (end == s || end != s + word.size())
        return Number::kNotNumber;
    // 1e999 gives an infinity with ERANGE and is out of range; inf gives one without it and is not
    // finite. A finite value such as 0x10 that the stream refused falls through to kNotNumber.
    if (!std::isfinite(y))
        return errno == ERANGE ? Number::kOutOfRange : Number::kNotFinite;
    return errno == ERANGE ? Number::kOutOfRange : Number::kNotNumber;
}

Number readIntegerWord(const std::string& word, long& v, bool plus, long lo, long hi) {
    size_t i = !word.empty() && (word[0] == '-' || (plus && word[0] == '+')) ? 1 : 0;
    // Catches both the empty word and a lone sign.
    if (i == word.size())
        return Number::kNotNumber;
    for (size_t k = i; k < word.size(); k++)
        if (word[k] < '0' || word[k] > '9')
            return Number::kNotNumber;
    errno = 0;
    v = std::strtol(word.c_str(), nullptr, 10);
    // ERANGE is needed beside the bounds: strtol clamps a word too large to LONG_MAX, which would
    // pass when hi is LONG_MAX.
    return errno == ERANGE || v < lo || v > hi ? Number::kOutOfRange : Number::kGood;
}

bool isDirectory(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

void outOfMemory() {
    die(__FILE__, "operator new", __LINE__, "cannot allocate memory");
}

void installOutOfMemoryHandler() {
    // operator new calls its handler again and again until memory is found, so the handler must
    // not return; die never does.
    std::set_new_handler(outOfMemory);
}

bool dominated(const std::vector<int>& is, const std::vector<int>& by) {
    if (is.size() != by.size())
        DIE("outcome vectors do not match");
    bool equal = true;
    for (size_t i = 0; i < is.size(); i++) {
        if (is[i] == by[i])
            continue;
        if (is[i] > by[i])
            return false;
        equal = false;
    }
    // Equal vectors do not dominate each other: {1,2} is dominated by {1,3} but not by {1,2}.
    return !equal;
}

bool dominated(const std::vector<double>& is, const std::vector<double>& by, double e) {
    if (is.size() != by.size())
        DIE("outcome vectors do not match");
    bool equal = true;
    for (size_t i = 0; i < is.size(); i++) {
        // A lead smaller than e does not prevent domination: with e = 0.1, {1.05, 0} is dominated
        // by {1, 1}, as the first pair ties and the second is lower.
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
        // A bit set in `is` but not in `by` is an entry where `is` is better. For 0101 against
        // 0111 nothing is left here, and the test below finds 0010, so it is dominated. Unused
        // bits of the last word are compared too and must be alike in both.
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
    // Written as a negated < so that a NaN makes the vectors differ. Equality within e does not
    // chain: with e = 0.1, 0 equals 0.06 and 0.06 equals 0.12, but 0 does not equal 0.12.
    for (size_t i = 0; i < x.size(); i++)
        if (!(std::fabs(x[i] - y[i]) < e))
            return false;
    return true;
}
