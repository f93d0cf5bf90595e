#include "engine/eval.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/mathlib.h"
#include "engine/parallel.h"

namespace {

std::atomic<long> gCachedBidsTaken{0};

// What a unit of each loop kind's work takes on one thread, in nanoseconds: the loops' time over
// their counted work in a one-thread run of the 20-epoch Shuttle benchmark (bench/README.md).
constexpr double kNanosPerUnit[static_cast<int>(Loop::kCount)] = {
    3.65,    // kCachedBids
    4.59,    // kBids
    1.79,    // kWinners
    0.32,    // kDecoding
    0.27,    // kOutcomes
    1.41,    // kDistinctions
    0.17,    // kNormalization
    0.0163,  // kPairTests
    1.66,    // kStatistics
    4.59,    // kPruning, mostly bids
    2.0,     // kFormatting
};
// The least share of a loop, in one thread's time, worth a thread of the pool. A share shorter
// than waking a sleeping worker and waiting for it at the end (20 to 40 microseconds here) would
// not finish the loop sooner: with a thread count set, that bounds the share. With the default,
// a thread must also earn its wake-up and poll several times over, so that more threads cost
// little more CPU than one: on the 20-epoch Shuttle run a share of 300 us instead of 100 us
// wakes workers about a third as often (1,225 context switches against 4,130) for 0.83-0.93 of
// the CPU time and 1.11-1.17 of the wall time (two sittings), where a thread busy beside many
// others already runs slower than alone.
constexpr double kShareNanosSet = 25000;
constexpr double kShareNanosDefault = 300000;

// -1: not read yet; else 0 or 1.
std::atomic<int> reference{-1};

// Per-thread scratch of one bidTable call.
struct Scratch {
    std::vector<double> regs = std::vector<double>(8 * kBatch);
    std::vector<double> tmp = std::vector<double>(kBatch);
    std::vector<double> out = std::vector<double>(kBatch);
    std::vector<double> gathered;
    std::vector<long> miss;
    // Made for the whole-block tables only: their calls are long enough to use it.
    std::unique_ptr<MathMemo> memo;
};

// Bids of one decoded program on n <= kBatch patterns (feature k of pattern i at
// features[k * stride + i]) into s.out: one instruction at a time over the whole block.
void runBlock(const Compiled& c, const double* features, long stride, long n, Scratch& s,
              MathMemo* memo) {
    double* regs = s.regs.data();
    for (int r = 0; r < 8; r++)
        if (c._cleared >> r & 1)
            std::fill(regs + r * n, regs + (r + 1) * n, 0.0);
    for (const Step& st : c._code) {
        double* R = regs + st.dst * n;
        const double* X = st.mode == 0 ? regs + st.src * n : features + st.src * stride;
        kOps[st.op].block(R, X, n, s.tmp.data(), memo);
    }
    // The logistic bid, 1 / (1 + exp(-r)), as programBid computes it.
    double* t = s.tmp.data();
#pragma omp simd
    for (long i = 0; i < n; i++)
        t[i] = -regs[i];
    mathExpN(t, t, n, memo);
    double* out = s.out.data();
#pragma omp simd
    for (long i = 0; i < n; i++)
        out[i] = 1 / (1 + t[i]);
}

// One bidder's bids on all of `pats`, bid j at row[j * step]; known bids come from its cache,
// which then holds exactly these patterns (when they have ids).
void agentRow(Compiled& c, const PatternSet& pats, double* row, long step, Scratch& s) {
    long m = pats.count;
    s.miss.clear();
    if (pats.ids) {
        size_t ci = 0;
        for (long j = 0; j < m; j++) {
            while (ci < c._cachePat.size() && c._cachePat[ci] < pats.ids[j])
                ci++;
            if (ci < c._cachePat.size() && c._cachePat[ci] == pats.ids[j])
                row[j * step] = c._cacheBid[ci];
            else
                s.miss.push_back(j);
        }
    }
    bool all = !pats.ids || static_cast<long>(s.miss.size()) == m;
    if (!all)
        gCachedBidsTaken.fetch_add(m - static_cast<long>(s.miss.size()), std::memory_order_relaxed);
    long numMiss = all ? m : static_cast<long>(s.miss.size());
    for (long start = 0; start < numMiss; start += kBatch) {
        long n = std::min(kBatch, numMiss - start);
        const double* feats;
        long stride;
        if (all) {
            feats = pats.features + start;
            stride = pats.stride;
        } else {
            // Only the features the program reads are gathered.
            s.gathered.resize(static_cast<size_t>(c._dim) * n);
            for (const Step& st : c._code) {
                if (st.mode == 0)
                    continue;
                const double* from = pats.features + st.src * pats.stride;
                double* to = &s.gathered[st.src * n];
                for (long i = 0; i < n; i++)
                    to[i] = from[s.miss[start + i]];
            }
            feats = s.gathered.data();
            stride = n;
        }
        runBlock(c, feats, stride, n, s, nullptr);
        for (long i = 0; i < n; i++)
            row[(all ? start + i : s.miss[start + i]) * step] = s.out[i];
    }
    if (pats.ids) {
        c._cachePat.assign(pats.ids, pats.ids + m);
        c._cacheBid.resize(m);
        for (long j = 0; j < m; j++)
            c._cacheBid[j] = row[j * step];
    }
}

// The plain path: the interpreter on one pattern at a time.
void referenceTable(const Bidders& who, const PatternSet& pats, BidTable& table) {
    std::vector<double> f;
    double REG[8];
    for (long p = 0; p < pats.count; p++)
        for (long a = 0; a < who.n; a++) {
            const Compiled& c = who.at(who.base, a);
            f.resize(c._dim);
            for (size_t k = 0; k < f.size(); k++)
                f[k] = pats.features[k * pats.stride + p];
            table.bids[a * table.agentStride() + p * table.patternStride()] =
                programBid(*c._program, c._dim, f.data(), REG);
        }
}

}  // namespace

long cachedBidsTaken() {
    return gCachedBidsTaken.load(std::memory_order_relaxed);
}

void compileProgram(Compiled& c, const std::vector<instruction>& program, int dim) {
    c._program = &program;
    c._dim = dim;
    c._code.clear();
    c._cachePat.clear();
    c._cacheBid.clear();
    std::vector<bool> keep = effectiveInstructions(program);
    for (size_t k = 0; k < program.size(); k++) {
        if (!keep[k])
            continue;
        Fields f = decode(program[k]);
        unsigned src = f.mode == 0 ? f.src % 8 : f.src % static_cast<unsigned>(dim);
        c._code.push_back(Step{static_cast<unsigned char>(f.op), static_cast<unsigned char>(f.dst),
                               static_cast<unsigned char>(f.mode),
                               static_cast<unsigned char>(src)});
    }
    unsigned written = 0;
    c._cleared = 0;
    for (const Step& st : c._code) {
        if (st.mode == 0 && !(written >> st.src & 1))
            c._cleared |= 1u << st.src;
        if (!kOps[st.op].unary && !(written >> st.dst & 1))
            c._cleared |= 1u << st.dst;
        written |= 1u << st.dst;
    }
    if (!(written & 1))
        c._cleared |= 1;
}

void inheritBids(Compiled& child, const Compiled& parent) {
    if (child._code == parent._code) {
        child._cachePat = parent._cachePat;
        child._cacheBid = parent._cacheBid;
    }
}

void bidTable(const Bidders& who, const PatternSet& pats, Layout layout, BidTable& table) {
    long n = who.n;
    table.layout = layout;
    table.numAgents = n;
    table.numPatterns = pats.count;
    table.bids.resize(static_cast<size_t>(n) * pats.count);
    if (referenceMode()) {
        referenceTable(who, pats, table);
        return;
    }
    double* bids = table.bids.data();
    double steps = 0;
    for (long a = 0; a < n; a++)
        steps += bidSteps(who.at(who.base, a));
    int threads = evalThreads(layout == Layout::kByAgent ? Loop::kCachedBids : Loop::kBids,
                              steps * pats.count);
    if (layout == Layout::kByAgent) {
        parallelFor<Scratch>(n, threads, [&](long a, Scratch& s) {
            agentRow(who.at(who.base, a), pats, bids + a * pats.count, 1, s);
        });
        return;
    }
    // By pattern: each task is one block of patterns for a range of the agents, so that no two
    // threads write the same cells. With threads, the agents are cut into ranges until there
    // are four tasks per thread: a block for every agent can take a millisecond, and a loop of
    // two such tasks per thread waits long for its last one.
    long blocks = (pats.count + kBatch - 1) / kBatch;
    long parts = threads > 1 ? std::min(n, std::max(1L, (4L * threads + blocks - 1) / blocks)) : 1;
    parallelFor<Scratch>(blocks * parts, threads, [&](long task, Scratch& s) {
        long start = task / parts * kBatch, part = task % parts;
        long m = std::min(kBatch, pats.count - start);
        if (!s.memo)
            s.memo.reset(new MathMemo);
        for (long a = part * n / parts; a < (part + 1) * n / parts; a++) {
            runBlock(who.at(who.base, a), pats.features + start, pats.stride, m, s, s.memo.get());
            double* col = bids + start * n + a;
            for (long i = 0; i < m; i++)
                col[i * n] = s.out[i];
        }
    });
}

namespace {
// The tests lower the bound to put every loop of a small run on the pool.
double minParallelWork() {
    static const double minWork = [] {
        const char* v = std::getenv(kMinParallelWorkVariable);
        return v && *v ? std::atof(v) : -1.0;
    }();
    return minWork;
}
}  // namespace

bool referenceMode() {
    int r = reference;
    if (r < 0) {
        const char* v = std::getenv(kReferenceVariable);
        r = v && *v && std::strcmp(v, "0") != 0 ? 1 : 0;
        reference = r;
    }
    return r == 1;
}

void setReferenceMode(bool on) {
    reference = on ? 1 : 0;
}

bool minParallelWorkSet() {
    return minParallelWork() >= 0;
}

int evalThreads(Loop kind, double work) {
    const double minWork = minParallelWork();
    if (referenceMode())
        return 1;
    if (minWork >= 0)
        return work < minWork ? 1 : numThreads();
    double share = threadCountSet() ? kShareNanosSet : kShareNanosDefault;
    double shares = work * kNanosPerUnit[static_cast<int>(kind)] / share;
    int n = numThreads();
    return shares >= n ? n : std::max(1, static_cast<int>(shares));
}
