// The one owner of bids: each agent's decoded program and its bids on the patterns of its last
// auctions, the block loop over patterns, the math calls and their spread over the threads.
// Fills a bid table for a set of agents over a set of patterns; knows nothing of auctions,
// selection or reports.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "engine/ops.h"

// One instruction whose result can reach register 0, decoded once: the source is a register
// index (mode 0) or a feature index already reduced modulo the feature count (mode 1).
struct Step {
    unsigned char op;
    unsigned char dst;
    unsigned char mode;
    unsigned char src;
    bool operator==(const Step& o) const {
        return op == o.op && dst == o.dst && mode == o.mode && src == o.src;
    }
};

// The most patterns one block evaluation covers.
constexpr long kBatch = 256;

// What the evaluator keeps of one bidder (an agent holds one as its `_eval`).
struct Compiled {
    // The instructions it was decoded from, for the plain path, and the input width.
    const std::vector<instruction>* _program = nullptr;
    int _dim = 0;
    // The program reduced to the steps that reach register 0. Every instruction writes only
    // its destination, so skipping the others leaves every bid bit-identical.
    std::vector<Step> _code;
    // Bit r: register r is read before the program writes it (or is the result and never
    // written), so a block run must clear it first.
    unsigned _cleared = 0;
    // Bids on the patterns of its last auctions, by ascending pattern index: a program never
    // changes, so a bid on a pattern never changes either.
    std::vector<long> _cachePat;
    std::vector<double> _cacheBid;
};

// The elementary steps of one bid: the decoded steps and the logistic at the end.
inline double bidSteps(const Compiled& c) {
    return static_cast<double>(c._code.size()) + 2;
}

// Decodes `program` (which must outlive `c`) for inputs of `dim` features and forgets the bids.
void compileProgram(Compiled& c, const std::vector<instruction>& program, int dim);
// An offspring whose decoded program equals its parent's bids the same on every pattern: it
// takes over the parent's bids.
void inheritBids(Compiled& child, const Compiled& parent);

// A set of patterns: feature k of the j-th pattern at features[k * stride + j], j < count. With
// `ids` (their pattern indices, ascending) and the by-agent layout, each agent takes known bids
// from its cache and keeps these patterns' bids for the next call; the by-pattern layout runs
// every program on every pattern and leaves the caches as they are.
struct PatternSet {
    const double* features = nullptr;
    long stride = 0;
    long count = 0;
    const long* ids = nullptr;
};

// The bids taken from the agents' caches so far, on every thread: the tests hold the cache to
// its hits with it (a cache that never hits gives the same bids, only slower).
long cachedBidsTaken();

// By agent: one agent's bids are contiguous (the auctions, which read them per agent). By
// pattern: one pattern's bids are contiguous (the statistics, which decide pattern by pattern).
enum class Layout { kByAgent, kByPattern };

// An allocator whose resize leaves new elements unset: a bid table is written whole by the
// threads that fill it, so zeroing it first would be a serial pass over memory (and its first
// touch) on the calling thread.
template <class T>
struct NoInitAllocator {
    using value_type = T;
    NoInitAllocator() = default;
    template <class U>
    NoInitAllocator(const NoInitAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const NoInitAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const NoInitAllocator<U>&) const {
        return false;
    }
};

struct BidTable {
    Layout layout = Layout::kByAgent;
    long numAgents = 0;
    long numPatterns = 0;
    std::vector<double, NoInitAllocator<double>> bids;  // every cell written by bidTable

    long patternStride() const { return layout == Layout::kByAgent ? 1 : numAgents; }
    long agentStride() const { return layout == Layout::kByAgent ? numPatterns : 1; }
    double at(long agent, long pattern) const {
        return bids[agent * agentStride() + pattern * patternStride()];
    }
    // The bids on pattern p: agent a's at column(p)[a * agentStride()].
    const double* column(long p) const { return &bids[p * patternStride()]; }
};

// n bidders, the i-th reached through at(base, i): any list of records with a public
// `Compiled _eval`, so that the evaluator needs to know nothing else of them.
struct Bidders {
    const void* base;
    long n;
    Compiled& (*at)(const void* base, long i);
};

// Fills `table` with the bid of each bidder on each pattern of `pats`. Every bid equals what
// programBid gives. Runs on the thread pool (bidders, or blocks of patterns, apart).
void bidTable(const Bidders& who, const PatternSet& pats, Layout layout, BidTable& table);
template <class T>
void bidTable(T* const* items, long n, const PatternSet& pats, Layout layout, BidTable& table) {
    Bidders who{items, n, [](const void* base, long i) -> Compiled& {
                    return static_cast<T* const*>(base)[i]->_eval;
                }};
    bidTable(who, pats, layout, table);
}

// The reference switch: every bid from the plain interpreter one agent and one pattern at a
// time, and every consumer on its plain single-thread path. For the tests that hold the fast
// paths against it; the environment variable turns it on for a whole run.
constexpr const char* kReferenceVariable = "BIDGP_REFERENCE";
bool referenceMode();
void setReferenceMode(bool on);
// The kinds of parallel loops. Each has its own grain: the work, in the units its callers
// count, that takes a thread long enough for its share to pay for the pool.
enum class Loop {
    kCachedBids,     // the auctions' bid tables, most bids taken from the agents' caches
    kBids,           // bid tables of whole blocks of patterns
    kWinners,        // the auctions' winners and outcomes
    kDecoding,       // decoding new agents
    kOutcomes,       // the outcome table
    kDistinctions,   // the distinction rows
    kNormalization,  // the outcomes' normalisation
    kPairTests,      // the selections' tests of pairs
    kStatistics,     // the statistics' winners and bid sums
    kPruning,        // pruning's loops
    kFormatting,     // lines of the reports, in characters (a number counting as 40)
    kCount
};
// Threads for a parallel loop of kind `kind` and about `work` units: one per grain of work (a
// smaller grain when the thread count is set than for the default), at most numThreads(); 1 in
// reference mode.
int evalThreads(Loop kind, double work);
// Overrides every grain with one smallest work worth the pool, which then gets every thread
// (for tests: 0 puts every loop on it).
constexpr const char* kMinParallelWorkVariable = "BIDGP_MIN_PARALLEL_WORK";
// Whether that variable is set: work that would be left out when late is then always done, so
// that the tests reach it.
bool minParallelWorkSet();
