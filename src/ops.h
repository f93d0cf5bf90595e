// The instruction set: the fields of a 13-bit instruction and what each of the eight operations
// computes. The plain interpreter, the block evaluator and bidgp-show all read the one table.
#pragma once

#include <bitset>
#include <cfloat>
#include <cmath>
#include <string>

// One instruction: mode bit 0, operation bits 1-3, destination bits 4-6, source bits 7-12.
typedef std::bitset<13> instruction;

// The four fields of an instruction, shifted down (decode: Agent's masks and shifts).
struct Fields {
    unsigned mode, op, dst, src;
};
Fields decode(const instruction& ins);

// The operation field's values, 0 to 7 (Agent::_opSum to _opLog).
constexpr unsigned kNumOps = 8;

// The finiteness guard after every instruction, written so that loops over it vectorise.
inline double orZero(double v) {
    return std::fabs(v) <= DBL_MAX ? v : 0.0;
}

struct Operation {
    // How bidgp-show writes it: D stands for the destination register, S for the source.
    const char* text;
    // Whether the old value of the destination is ignored (cos, exp, log).
    bool unary;
    // The new destination value, guarded, from the old one and the source value.
    double (*apply)(double r, double x);
    // The same over n values: r[i] = apply(r[i], x[i]); r and x are the same array or
    // disjoint; `scratch` holds n doubles.
    void (*block)(double* r, const double* x, long n, double* scratch);
};

extern const Operation kOps[kNumOps];

// The instruction as bidgp-show writes it, e.g. "r0 = fmod(r0, x[3])".
std::string operationText(const Fields& f, int dim);
