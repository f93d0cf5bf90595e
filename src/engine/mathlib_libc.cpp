#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/mathlib.h"
#include "engine/remainder.h"

namespace {

// Most arguments of cos, exp and log in real runs are small whole numbers (features and the
// sums and products of features are often integers). Their values are taken once from the
// same C library functions, so a look-up gives the very bits a call would.
constexpr int kTableRange = 1024;

struct Tables {
    double cosine[2 * kTableRange + 1];
    double expo[2 * kTableRange + 1];
    double logarithm[kTableRange + 1];
    Tables() {
        // Through a volatile, so that the compiler cannot fold a call with its own arithmetic.
        volatile double v;
        for (int k = -kTableRange; k <= kTableRange; k++) {
            v = k;
            cosine[k + kTableRange] = std::cos(v);
            v = k;
            expo[k + kTableRange] = std::exp(v);
        }
        for (int k = 0; k <= kTableRange; k++) {
            v = k;
            logarithm[k] = std::log(v);
        }
    }
};

// Built at start-up, before any bid.
const Tables startupTables;

// The table index of x when x is a whole number in [-kTableRange, kTableRange], else -1.
inline int wholeIndex(double x) {
    if (!(std::fabs(x) <= kTableRange))
        return -1;
    int k = static_cast<int>(x);
    return static_cast<double>(k) == x ? k + kTableRange : -1;
}

}  // namespace

double mathCos(double x) {
    int k = wholeIndex(x);
    return k >= 0 ? startupTables.cosine[k] : std::cos(x);
}

double mathExp(double x) {
    int k = wholeIndex(x);
    return k >= 0 ? startupTables.expo[k] : std::exp(x);
}

double mathLog(double x) {
    int k = wholeIndex(x);
    return k >= kTableRange ? startupTables.logarithm[k - kTableRange] : std::log(x);
}

double mathFmod(double x, double y) {
    return exactFmod(x, y);
}

void mathCosN(const double* x, double* y, long n) {
    for (long i = 0; i < n; i++)
        y[i] = mathCos(x[i]);
}

void mathExpN(const double* x, double* y, long n) {
    for (long i = 0; i < n; i++)
        y[i] = mathExp(x[i]);
}

void mathLogN(const double* x, double* y, long n) {
    for (long i = 0; i < n; i++)
        y[i] = mathLog(x[i]);
}

namespace {

// A key no finite argument has (a NaN's bits): the slots start empty, and non-finite arguments
// bypass the memo.
constexpr uint64_t kEmpty = 0x7ff8000000000000ULL | 0xdeadULL;

// y[i] = Single(x[i]), the finite arguments outside its table through one row of a memo.
template <double (*Single)(double), int kTableLow, double (*Library)(double)>
void memoized(const double* x, double* y, long n, uint64_t* keys, double* values) {
    for (long i = 0; i < n; i++) {
        double v = x[i];
        int k = wholeIndex(v);
        if (k >= kTableLow || !(std::fabs(v) <= DBL_MAX)) {
            y[i] = Single(v);
            continue;
        }
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        static_assert(MathMemo::kSlots == 1 << 10, "a slot is the hash's top 10 bits");
        size_t slot = static_cast<size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 54);
        if (keys[slot] != bits) {
            keys[slot] = bits;
            values[slot] = Library(v);
        }
        y[i] = values[slot];
    }
}

double libraryCos(double x) {
    return std::cos(x);
}
double libraryLog(double x) {
    return std::log(x);
}

}  // namespace

MathMemo::MathMemo() {
    for (auto& row : key)
        std::fill(row, row + kSlots, kEmpty);
}

void mathCosN(const double* x, double* y, long n, MathMemo* memo) {
    if (!memo)
        return mathCosN(x, y, n);
    memoized<mathCos, 0, libraryCos>(x, y, n, memo->key[0], memo->value[0]);
}

void mathExpN(const double* x, double* y, long n, MathMemo*) {
    mathExpN(x, y, n);
}

void mathLogN(const double* x, double* y, long n, MathMemo* memo) {
    if (!memo)
        return mathLogN(x, y, n);
    memoized<mathLog, kTableRange, libraryLog>(x, y, n, memo->key[1], memo->value[1]);
}

const char* mathLibraryName() {
    return "C library";
}
