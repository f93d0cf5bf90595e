/*
 * Turns 13-bit instructions into register arithmetic, both one value at a time and over blocks.
 * The operation field indexes one table, whose rows pair a guarded scalar function with a block
 * function built on the same arithmetic, so the two forms agree. Programs run by decoding each
 * instruction, picking a register or feature as source and storing the guarded result. The same
 * table drives the printed text and the backward search for instructions that matter.
 */
#include "engine/ops.h"

#include "engine/mathlib.h"

namespace {

// Each operation once: its value before the guard. The remainder by zero and the logarithm of
// zero are decided before the call (both would be reset by the guard), in every math build.
inline double sum(double r, double x) {
    return r + x;
}
inline double diff(double r, double x) {
    return r - x;
}
inline double prod(double r, double x) {
    return r * x;
}
inline double quot(double r, double x) {
    // Division by zero needs no test here: 5 / 0 gives infinity and 0 / 0 a NaN, and the guard
    // turns both into 0.
    return r / x;
}
inline double mod(double r, double x) {
    return x == 0 ? 0.0 : mathFmod(r, x);
}
inline double cosine(double, double x) {
    return mathCos(x);
}
inline double expo(double, double x) {
    return mathExp(x);
}
inline double logAbs(double, double x) {
    return x == 0 ? 0.0 : mathLog(std::fabs(x));
}

template <double (*F)(double, double)>
double guarded(double r, double x) {
    return orZero(F(r, x));
}

// Arithmetic over a block: plain element-wise loops that vectorise.
template <double (*F)(double, double)>
void arithmeticBlock(double* r, const double* x, long n, double*, MathMemo*) {
#pragma omp simd
    for (long i = 0; i < n; i++)
        r[i] = orZero(F(r[i], x[i]));
}

// The remainder is taken value by value through mathFmod, so scratch and memo go unused.
void modBlock(double* r, const double* x, long n, double*, MathMemo*) {
    for (long i = 0; i < n; i++)
        r[i] = orZero(mod(r[i], x[i]));
}

template <void (*N)(const double*, double*, long, MathMemo*)>
void mathBlock(double* r, const double* x, long n, double* t, MathMemo* memo) {
    // The raw results land in the scratch array, and r is written only afterwards, so r and x may
    // be the same array.
    N(x, t, n, memo);
#pragma omp simd
    for (long i = 0; i < n; i++)
        r[i] = orZero(t[i]);
}

void logBlock(double* r, const double* x, long n, double* t, MathMemo* memo) {
    // Zeros become 1 for the call (its result is not used), so no call sees a zero.
#pragma omp simd
    for (long i = 0; i < n; i++)
        t[i] = x[i] == 0 ? 1.0 : std::fabs(x[i]);
    mathLogN(t, t, n, memo);
#pragma omp simd
    for (long i = 0; i < n; i++) {
        // Read before r[i] is written, since r may be x itself.
        double xi = x[i];
        r[i] = xi == 0 ? 0.0 : orZero(t[i]);
    }
}

}  // namespace

// The row order is the encoding: the operation field is the index, so moving a row changes what
// existing programs compute.
const Operation kOps[kNumOps] = {
    {"D = D + S", false, guarded<sum>, arithmeticBlock<sum>},
    {"D = D - S", false, guarded<diff>, arithmeticBlock<diff>},
    {"D = D * S", false, guarded<prod>, arithmeticBlock<prod>},
    {"D = D / S", false, guarded<quot>, arithmeticBlock<quot>},
    {"D = fmod(D, S)", false, guarded<mod>, modBlock},
    {"D = cos(S)", true, guarded<cosine>, mathBlock<mathCosN>},
    {"D = exp(S)", true, guarded<expo>, mathBlock<mathExpN>},
    {"D = log|S|", true, guarded<logAbs>, logBlock},
};

std::string operationText(const Fields& f, int dim) {
    return operationText(f, "x[" + std::to_string(f.src % static_cast<unsigned>(dim)) + "]");
}

std::string operationText(const Fields& f, const std::string& feature) {
    std::string dst = "r" + std::to_string(f.dst);
    std::string src = f.mode == 0 ? "r" + std::to_string(f.src % 8) : feature;
    std::string out;
    for (const char* c = kOps[f.op].text; *c; c++)
        out += *c == 'D' ? dst : *c == 'S' ? src : std::string(1, *c);
    return out;
}

// For example, 425 = 1 + 8 + 32 + 384 gives mode 1, op 4, dst 2, src 3: r2 = fmod(r2, x[3]) when
// dim is above 3.
Fields decode(const instruction& ins) {
    unsigned long bits = ins.to_ulong();
    return Fields{static_cast<unsigned>((bits & kModeMask) >> kModeShift),
                  static_cast<unsigned>((bits & kOpMask) >> kOpShift),
                  static_cast<unsigned>((bits & kDstMask) >> kDstShift),
                  static_cast<unsigned>((bits & kSrcMask) >> kSrcShift)};
}

std::vector<bool> effectiveInstructions(const std::vector<instruction>& program) {
    // Backward pass: which registers still matter for register 0 before each instruction.
    std::vector<bool> keep(program.size(), false);
    // Bit k stands for register k; only register 0 matters at the end.
    unsigned live = 1;
    for (size_t k = program.size(); k-- > 0;) {
        Fields f = decode(program[k]);
        if (!(live >> f.dst & 1))
            continue;
        keep[k] = true;
        // The destination is cleared before the source is marked, so r0 = cos(r0) keeps register 0
        // live. After r0 = cos(r2) the mask goes from 1 to 4, and an earlier write to r0 is
        // dropped.
        if (kOps[f.op].unary)
            live &= ~(1u << f.dst);
        if (f.mode == 0)
            live |= 1u << (f.src % 8);
    }
    return keep;
}

double runProgram(const std::vector<instruction>& program, int dim, const double* feature,
                  double* REG) {
    for (const instruction& ins : program) {
        Fields f = decode(ins);
        // The source field reaches 63, so it wraps: 13 reads register 5. dim must be positive.
        double x = f.mode == 0 ? REG[f.src % 8] : feature[f.src % static_cast<unsigned>(dim)];
        REG[f.dst] = kOps[f.op].apply(REG[f.dst], x);
    }
    return REG[0];
}

double programBid(const std::vector<instruction>& program, int dim, const double* feature,
                  double* REG) {
    for (int i = 0; i < 8; i++)
        REG[i] = 0.0;
    double r = runProgram(program, dim, feature, REG);
    // r is finite; at r = -1000 the exponential overflows to infinity and the bid is 0. An empty
    // program bids 0.5.
    return 1 / (1 + mathExp(-r));
}
