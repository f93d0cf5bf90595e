// The math functions of the bid programs and of the logistic bid. Every call of them goes
// through here, so that one build can swap the C library for a deterministic one.
#pragma once

#include <cstdint>

// Single values.
double mathCos(double x);
double mathExp(double x);
double mathLog(double x);
double mathFmod(double x, double y);

// Element-wise over n values: y[i] = f(x[i]); x and y may be the same array.
void mathCosN(const double* x, double* y, long n);
void mathExpN(const double* x, double* y, long n);
void mathLogN(const double* x, double* y, long n);

// Recent results of cos and log for one thread's block loops. The data of real runs are mostly
// whole numbers, so the arguments that miss the whole-number tables come again and again (four
// in five on Shuttle); each slot holds one argument's bits and its value. exp costs about what
// a look-up does and has none; a build whose functions are cheaper ignores it.
struct MathMemo {
    static constexpr int kSlots = 1024;
    uint64_t key[2][kSlots];
    double value[2][kSlots];
    MathMemo();
};
// The same functions with a memo (nullptr: none); the same bits as without.
void mathCosN(const double* x, double* y, long n, MathMemo* memo);
void mathExpN(const double* x, double* y, long n, MathMemo* memo);
void mathLogN(const double* x, double* y, long n, MathMemo* memo);

// Which math library the build uses, for --version: "C library" or "portable".
const char* mathLibraryName();
