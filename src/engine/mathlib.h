// The math functions of the bid programs and of the logistic bid. Every call of them goes
// through here, so that one build can swap the C library for a deterministic one.
#pragma once

// Single values.
double mathCos(double x);
double mathExp(double x);
double mathLog(double x);
double mathFmod(double x, double y);

// Element-wise over n values: y[i] = f(x[i]); x and y may be the same array.
void mathCosN(const double* x, double* y, long n);
void mathExpN(const double* x, double* y, long n);
void mathLogN(const double* x, double* y, long n);

// Which math library the build uses, for --version: "C library" or "portable".
const char* mathLibraryName();
