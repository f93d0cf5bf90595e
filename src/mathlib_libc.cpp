#include <cmath>

#include "mathlib.h"

double mathCos(double x) {
    return std::cos(x);
}

double mathExp(double x) {
    return std::exp(x);
}

double mathLog(double x) {
    return std::log(x);
}

double mathFmod(double x, double y) {
    return std::fmod(x, y);
}

void mathCosN(const double* x, double* y, long n) {
    for (long i = 0; i < n; i++)
        y[i] = std::cos(x[i]);
}

void mathExpN(const double* x, double* y, long n) {
    for (long i = 0; i < n; i++)
        y[i] = std::exp(x[i]);
}

void mathLogN(const double* x, double* y, long n) {
    for (long i = 0; i < n; i++)
        y[i] = std::log(x[i]);
}

const char* mathLibraryName() {
    return "C library";
}
