// The portable math library: cos, exp and log from SLEEF's deterministic family without fused
// multiply-add (the "cinz" functions, 1.0-ulp), whose results are the same bits on every
// instruction set and vector width, so every path below and every machine gives the same
// bytes. fmod is exact in IEEE arithmetic: the project's own integer remainder (remainder.h).
#include <sleef.h>

#include <cstdlib>
#include <cstring>

#include "base/misc.h"
#include "engine/mathlib.h"
#include "engine/mathlib_portable.h"
#include "engine/remainder.h"

double mathCos(double x) {
    return Sleef_cinz_cosd1_u10purec(x);
}

double mathExp(double x) {
    return Sleef_cinz_expd1_u10purec(x);
}

double mathLog(double x) {
    return Sleef_cinz_logd1_u10purec(x);
}

double mathFmod(double x, double y) {
    return exactFmod(x, y);
}

namespace {

typedef void (*BlockFn)(const double*, double*, long);

struct VectorPath {
    const char* name;
    bool (*supported)();
    BlockFn cosN, expN, logN;
};

// One block function per SLEEF function and vector type: whole vectors, then the tail through
// a zero-padded vector (every lane is computed on its own, so padding changes nothing).
#define BIDGP_BLOCK(NAME, TARGET, W, LOAD, STORE, FN)        \
    TARGET void NAME(const double* x, double* y, long n) {   \
        long i = 0;                                          \
        for (; i + W <= n; i += W)                           \
            STORE(y + i, FN(LOAD(x + i)));                   \
        if (i < n) {                                         \
            double t[W] = {};                                \
            std::memcpy(t, x + i, sizeof(double) * (n - i)); \
            STORE(t, FN(LOAD(t)));                           \
            std::memcpy(y + i, t, sizeof(double) * (n - i)); \
        }                                                    \
    }

#define BIDGP_PATH(SUFFIX, TARGET, W, LOAD, STORE)                                      \
    BIDGP_BLOCK(cos_##SUFFIX, TARGET, W, LOAD, STORE, Sleef_cinz_cosd##W##_u10##SUFFIX) \
    BIDGP_BLOCK(exp_##SUFFIX, TARGET, W, LOAD, STORE, Sleef_cinz_expd##W##_u10##SUFFIX) \
    BIDGP_BLOCK(log_##SUFFIX, TARGET, W, LOAD, STORE, Sleef_cinz_logd##W##_u10##SUFFIX)

#define BIDGP_SCALAR_BLOCK(NAME, FN)                \
    void NAME(const double* x, double* y, long n) { \
        for (long i = 0; i < n; i++)                \
            y[i] = FN(x[i]);                        \
    }

BIDGP_SCALAR_BLOCK(cos_purec, Sleef_cinz_cosd1_u10purec)
BIDGP_SCALAR_BLOCK(exp_purec, Sleef_cinz_expd1_u10purec)
BIDGP_SCALAR_BLOCK(log_purec, Sleef_cinz_logd1_u10purec)

bool always() {
    return true;
}

#if defined(__x86_64__)

}  // namespace

// sleef.h declares the 256- and 512-bit functions only to code compiled for those instruction
// sets throughout; here only their glue is, and their declarations say so too.
#define BIDGP_SSE2 __attribute__((target("sse2")))
#define BIDGP_SSE4 __attribute__((target("sse4.1")))
#define BIDGP_AVX __attribute__((target("avx")))
#define BIDGP_AVX512 __attribute__((target("avx512f")))
extern "C" {
#define BIDGP_DECLARE(TARGET, VEC, W, SUFFIX)         \
    TARGET VEC Sleef_cinz_cosd##W##_u10##SUFFIX(VEC); \
    TARGET VEC Sleef_cinz_expd##W##_u10##SUFFIX(VEC); \
    TARGET VEC Sleef_cinz_logd##W##_u10##SUFFIX(VEC);
#ifndef __AVX__
BIDGP_DECLARE(BIDGP_AVX, __m256d, 4, avx)
#endif
#ifndef __AVX512F__
BIDGP_DECLARE(BIDGP_AVX512, __m512d, 8, avx512fnofma)
#endif
}

namespace {

// The glue of the wider paths is compiled for their instruction sets alone; the rest of the
// program keeps the baseline one.
BIDGP_PATH(sse2, BIDGP_SSE2, 2, _mm_loadu_pd, _mm_storeu_pd)
BIDGP_PATH(sse4, BIDGP_SSE4, 2, _mm_loadu_pd, _mm_storeu_pd)
BIDGP_PATH(avx, BIDGP_AVX, 4, _mm256_loadu_pd, _mm256_storeu_pd)
BIDGP_PATH(avx512fnofma, BIDGP_AVX512, 8, _mm512_loadu_pd, _mm512_storeu_pd)

bool hasSse4() {
    return __builtin_cpu_supports("sse4.1");
}
bool hasAvx() {
    return __builtin_cpu_supports("avx");
}
bool hasAvx512() {
    return __builtin_cpu_supports("avx512f");
}

const VectorPath kPaths[] = {
    {"purec", always, cos_purec, exp_purec, log_purec},
    {"sse2", always, cos_sse2, exp_sse2, log_sse2},
    {"sse4", hasSse4, cos_sse4, exp_sse4, log_sse4},
    {"avx", hasAvx, cos_avx, exp_avx, log_avx},
    {"avx512f", hasAvx512, cos_avx512fnofma, exp_avx512fnofma, log_avx512fnofma},
};

#elif defined(__aarch64__)

// Advanced SIMD is part of every AArch64 processor.
BIDGP_PATH(advsimdnofma, , 2, vld1q_f64, vst1q_f64)

const VectorPath kPaths[] = {
    {"purec", always, cos_purec, exp_purec, log_purec},
    {"advsimd", always, cos_advsimdnofma, exp_advsimdnofma, log_advsimdnofma},
};

#else

const VectorPath kPaths[] = {
    {"purec", always, cos_purec, exp_purec, log_purec},
};

#endif

constexpr size_t kNumPaths = sizeof kPaths / sizeof kPaths[0];

const VectorPath* findPath(const char* name) {
    for (const VectorPath& p : kPaths)
        if (std::strcmp(p.name, name) == 0)
            return &p;
    return nullptr;
}

const VectorPath* choosePath() {
    const char* forced = std::getenv(kVectorVariable);
    if (forced && *forced) {
        const VectorPath* p = findPath(forced);
        if (!p)
            DIE("unknown vector path");
        if (!p->supported())
            DIE("vector path not supported by this processor");
        return p;
    }
    const VectorPath* best = &kPaths[0];
    for (const VectorPath& p : kPaths)
        if (p.supported())
            best = &p;
    return best;
}

const VectorPath* path = choosePath();

}  // namespace

MathMemo::MathMemo() {}

// SLEEF's vector functions cost less than a look-up per value: the memo goes unused.
void mathCosN(const double* x, double* y, long n, MathMemo*) {
    mathCosN(x, y, n);
}
void mathExpN(const double* x, double* y, long n, MathMemo*) {
    mathExpN(x, y, n);
}
void mathLogN(const double* x, double* y, long n, MathMemo*) {
    mathLogN(x, y, n);
}

void mathCosN(const double* x, double* y, long n) {
    path->cosN(x, y, n);
}

void mathExpN(const double* x, double* y, long n) {
    path->expN(x, y, n);
}

void mathLogN(const double* x, double* y, long n) {
    path->logN(x, y, n);
}

const char* mathLibraryName() {
    return "portable";
}

const char* const* mathVectorPaths() {
    static const char* names[kNumPaths + 1] = {};
    for (size_t i = 0; i < kNumPaths; i++)
        names[i] = kPaths[i].name;
    return names;
}

bool mathVectorSupported(const char* name) {
    const VectorPath* p = findPath(name);
    return p && p->supported();
}

const char* mathVectorPath() {
    return path->name;
}

bool mathSelectVectorPath(const char* name) {
    const VectorPath* p = findPath(name);
    if (!p || !p->supported())
        return false;
    path = p;
    return true;
}
