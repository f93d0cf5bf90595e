// The remainder of the bid programs, exact as IEEE arithmetic defines it, in integer steps:
// faster than the C library's and the same bits. Both math libraries use it.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

// x = m * 2^e for finite x > 0, with m below 2^53.
inline void splitDouble(double x, uint64_t& m, int& e) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int biased = static_cast<int>(bits >> 52);
    m = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0) {
        e = -1074;
    } else {
        m |= uint64_t(1) << 52;
        e = biased - 1075;
    }
}

// The remainder of x / y as C's fmod defines it (exact, with the sign of x), on integers:
// a divisor larger than the dividend leaves it as it is, whole numbers below 2^53 take the
// integer remainder, and other values reduce the dividend's mantissa modulo the divisor's 11
// bits of exponent difference at a time. Zero, infinite and not-a-number operands go to the
// library.
inline double exactFmod(double x, double y) {
    double ax = std::fabs(x), ay = std::fabs(y);
    if (!(ay > 0) || !(ax <= DBL_MAX) || !(ay <= DBL_MAX))
        return std::fmod(x, y);
    if (ax < ay)
        return x;
    const double kExact = 9007199254740992.0;  // 2^53
    if (ax < kExact) {
        int64_t ix = static_cast<int64_t>(x), iy = static_cast<int64_t>(y);
        if (static_cast<double>(ix) == x && static_cast<double>(iy) == y) {
            int64_t r = ix % iy;
            return r == 0 ? std::copysign(0.0, x) : static_cast<double>(r);
        }
    }
    uint64_t mx, my;
    int ex, ey;
    splitDouble(ax, mx, ex);
    splitDouble(ay, my, ey);
    // ax >= ay, so ex >= ey; (mx * 2^(ex - ey)) mod my, with every shifted value below 2^64.
    uint64_t r = mx % my;
    for (int d = ex - ey; d > 0;) {
        int step = d < 11 ? d : 11;
        r = (r << step) % my;
        d -= step;
    }
    // r * 2^ey is below ay and a multiple of its last bit: exactly representable.
    return std::copysign(std::ldexp(static_cast<double>(r), ey), x);
}
