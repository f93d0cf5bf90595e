// The instruction set: the fields of a 13-bit instruction and what each of the eight operations
// computes. The plain interpreter, the block evaluator and bidgp-show all read the one table.
#pragma once

struct MathMemo;

#include <bitset>
#include <cfloat>
#include <cmath>
#include <string>

#include <vector>

// One instruction: mode bit 0, operation bits 1-3, destination bits 4-6, source bits 7-12.
constexpr int kInstructionBits = 13;
typedef std::bitset<kInstructionBits> instruction;
constexpr unsigned long kModeMask = 1, kOpMask = 14, kDstMask = 112, kSrcMask = 8064;
constexpr short kModeShift = 0, kOpShift = 1, kDstShift = 4, kSrcShift = 7;

// The four fields of an instruction, shifted down.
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
    // disjoint; `scratch` holds n doubles; the math calls go through `memo` (or none).
    void (*block)(double* r, const double* x, long n, double* scratch, MathMemo* memo);
};

extern const Operation kOps[kNumOps];

// For each instruction of `program`, whether its result can reach register 0.
std::vector<bool> effectiveInstructions(const std::vector<instruction>& program);

// The plain interpreter: every instruction of `program` in turn on the registers REG, a
// feature source taken modulo `dim`; returns register 0.
double runProgram(const std::vector<instruction>& program, int dim, const double* feature,
                  double* REG);
// The bid of `program` on one pattern: the registers cleared, the program run, the logistic
// 1 / (1 + exp(-r)) of register 0. The reference that every faster path must equal bit for bit.
double programBid(const std::vector<instruction>& program, int dim, const double* feature,
                  double* REG);

// The instruction as bidgp-show writes it, e.g. "r0 = fmod(r0, x[3])".
std::string operationText(const Fields& f, int dim);
// The same with the feature it reads, if any, written as `feature`.
std::string operationText(const Fields& f, const std::string& feature);
