// Microbenchmarks of the hot paths: bids, and one epoch's collections and selections.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "classifier/predict.h"
#include "engine/eval.h"
#include "engine/parallel.h"
#include "evolution/coevolution.h"

namespace {

// The Shuttle training set (its first 5000 patterns), loaded once with its summary hidden.
DataSet& data() {
    static DataSet* d = [] {
        std::streambuf* old = std::cout.rdbuf(nullptr);
        DataSet* p = new DataSet(BENCH_DATA, 9, 5000);
        std::cout.rdbuf(old);
        return p;
    }();
    return *d;
}

Args& params(long size) {
    static std::map<long, std::unique_ptr<Args>> cache;
    auto& slot = cache[size];
    if (!slot) {
        std::string name = "/tmp/bidgp_bench_params_" + std::to_string(size) + ".txt";
        std::ofstream(name) << "long numFeatures 9 long minIndSize " << size << " long maxIndSize "
                            << size
                            << " double pBidDelete 0.5 double pBidAdd 0.5"
                               " double pBidMutate 0.5 double pBidSwap 0.5\n";
        slot.reset(new Args(name));
    }
    return *slot;
}

// 64 random agents with programs of exactly `size` instructions.
std::vector<std::unique_ptr<Agent>> randomAgents(long size) {
    RunState run(1);
    std::vector<std::unique_ptr<Agent>> agents;
    for (int i = 0; i < 64; i++)
        agents.emplace_back(new Agent(run, params(size), 0, 1));
    return agents;
}

// Bids per second, program instructions per second, and the instructions actually executed
// (the decoded steps that reach register 0) per second.
void rates(benchmark::State& state, const std::vector<std::unique_ptr<Agent>>& agents,
           double patterns) {
    double steps = 0;
    for (auto& a : agents)
        steps += static_cast<double>(a->_eval._code.size());
    double bids = static_cast<double>(state.iterations()) * agents.size() * patterns;
    double scale = static_cast<double>(state.iterations()) * patterns;
    state.counters["bids/s"] = benchmark::Counter(bids, benchmark::Counter::kIsRate);
    state.counters["instr/s"] =
        benchmark::Counter(bids * agents[0]->size(), benchmark::Counter::kIsRate);
    state.counters["executed/s"] = benchmark::Counter(steps * scale, benchmark::Counter::kIsRate);
}

// The plain interpreter, one agent and one pattern at a time.
void BM_Bid(benchmark::State& state) {
    std::vector<std::unique_ptr<Agent>> agents = randomAgents(state.range(0));
    DataSet& d = data();
    double REG[8];
    double sink = 0;
    long pat = 0;
    for (auto _ : state) {
        const double* f = d.feature(pat);
        for (auto& a : agents)
            sink += a->bid(f, REG);
        pat = (pat + 1) % d.size();
    }
    benchmark::DoNotOptimize(sink);
    rates(state, agents, 1);
}
BENCHMARK(BM_Bid)->Arg(8)->Arg(24)->Arg(48);

// The evaluator: a bid table of the 64 agents over 4096 Shuttle patterns, on one thread and
// on four and eight.
void BM_BidTable(benchmark::State& state) {
    std::vector<std::unique_ptr<Agent>> agents = randomAgents(state.range(0));
    setNumThreads(static_cast<int>(state.range(1)));
    DataSet& d = data();
    const long n = 4096;
    std::vector<long> pats(n);
    for (long i = 0; i < n; i++)
        pats[i] = i;
    std::vector<double> block(9 * n);
    gatherFeatures(d, pats.data(), n, block.data());
    std::vector<Agent*> raw;
    for (auto& a : agents)
        raw.push_back(a.get());
    BidTable table;
    for (auto _ : state)
        bidTable(raw.data(), static_cast<long>(raw.size()), PatternSet{block.data(), n, n, nullptr},
                 Layout::kByPattern, table);
    setNumThreads(0);
    rates(state, agents, n);
}
BENCHMARK(BM_BidTable)->ArgsProduct({{8, 24, 48}, {1, 4, 8}})->UseRealTime();

// A classifier's winners on 8192 Shuttle patterns, as bidgp-predict and the report's feature
// importance name them: 256 agents of 16 instructions with a readout over 19 classes (about a
// soybean model), on one, four and eight threads. The readout's sums are most of it.
void BM_PredictReadout(benchmark::State& state) {
    const long A = 256, K = 19, n = 8192;
    Solution sol;
    sol._numFeatures = 9;
    sol._numEpochs = 1;
    for (int c = 0; c < K; c++)
        sol._categories.push_back(c);
    std::vector<std::unique_ptr<Agent>> agents;
    for (long a = 0; a < A; a += 64)
        for (auto& agent : randomAgents(16))
            agents.push_back(std::move(agent));
    for (long a = 0; a < A; a++) {
        agents[a]->_action = static_cast<int>(a % K);
        sol._agents.pushBack(agents[a].release());
    }
    sol._readout._bias.assign(K, 0.0);
    for (long i = 0; i < K * A; i++)
        sol._readout._weights.push_back(static_cast<double>(i % 7) - 3.0);
    DataSet& d = data();
    std::vector<long> pats(n);
    for (long i = 0; i < n; i++)
        pats[i] = i % d.size();
    std::vector<double> block(9 * n);
    gatherFeatures(d, pats.data(), n, block.data());
    setNumThreads(static_cast<int>(state.range(0)));
    std::vector<int> actions;
    std::vector<double> values;
    for (auto _ : state)
        predictActions(sol, block.data(), n, actions, values);
    setNumThreads(0);
    state.counters["patterns/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PredictReadout)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// One action's state after an epoch's generation and auctions, as the driver has it.
struct Epoch {
    PointSet PP;
    Pop pop;
    PointCount pCount;
    OutcomeMap outcomes;
    std::vector<int> labels;
    DistinctMap distincts;
    long lDom = 0, pDom = 0;
    RunState run{7};

    explicit Epoch(long numAgents) {
        DataSet& d = data();
        for (int c : d._categories)
            pCount.emplace(c, 0);
        initPoints(run, 100, d.size() - 1, PP, pCount, d);
        initPop(run, numAgents, params(24), pop, d._categories, 0, PP, d);
    }
    ~Epoch() {
        deletePoints(PP);
        while (pop.size())
            delete pop.removeLast();
    }
    void grow(long epoch) {
        DataSet& d = data();
        genPop(run, pop, params(24), epoch, d._categories, 0);
        genPoints(run, d.size() - 1, PP, d);
        auctionAll(pop, d, PP);
        outcomes.clear();
        labels.clear();
        distincts.clear();
    }
    // What the driver does between the auctions and the selections.
    void collectAndNormalize() {
        collectOutcomes(pop, PP, outcomes, labels);
        normalizeOutcomes(outcomes, labels, data().getCategory(0));
    }
};

// One epoch's selections in the driver's order (distinctions collected before agent
// selection), timing only point selection with its distinction collection, or only agent
// selection; the rest of the epoch runs with the clock paused.
void selections(benchmark::State& state, bool timePoints) {
    Epoch e(state.range(0));
    long epoch = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.grow(epoch++);
        e.collectAndNormalize();
        if (timePoints)
            state.ResumeTiming();
        collectDistincts(e.PP, e.pop, e.distincts);
        if (timePoints)
            state.PauseTiming();
        else
            state.ResumeTiming();
        selectPop(e.run, e.pop, e.outcomes, e.lDom);
        if (timePoints)
            state.ResumeTiming();
        else
            state.PauseTiming();
        selectPoints(e.run, e.PP, e.distincts, e.pCount, e.pDom);
        if (!timePoints)
            state.ResumeTiming();
    }
}

void BM_PointSelection(benchmark::State& state) {
    selections(state, true);
}
BENCHMARK(BM_PointSelection)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_AgentSelection(benchmark::State& state) {
    selections(state, false);
}
BENCHMARK(BM_AgentSelection)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// collectDistincts alone over 80 points of `agents` agents whose outcomes on a point take
// `values` values (0: any value in [0, 1)), as the selections meet them: few on soybean's
// points, nearly all distinct on vowel's.
void BM_Distinctions(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), values = static_cast<int>(state.range(1));
    RunState run(3);
    Pop pop;
    std::vector<std::unique_ptr<Agent>> owned;
    for (int i = 0; i < n; i++) {
        owned.emplace_back(new Agent(run, params(8), 0, 1));
        owned.back()->_id = 10 + i;
        pop.pushBack(owned.back().get());
    }
    PointSet PP;
    Lcg48 draw;
    draw.seed(11);
    for (long q = 0; q < 80; q++) {
        Point* p = new Point(q, 0);
        for (int i = 0; i < n; i++) {
            double u = draw.uniform();
            p->setOutcome(10 + i, values ? 0.05 * static_cast<int>(u * values) : u);
        }
        PP.insert(p);
    }
    DistinctMap distincts;
    for (auto _ : state) {
        distincts.clear();
        collectDistincts(PP, pop, distincts);
        benchmark::DoNotOptimize(distincts.vec(0));
    }
    deletePoints(PP);
    pop.clear();
}
BENCHMARK(BM_Distinctions)->ArgsProduct({{40, 100}, {12, 0}});

}  // namespace

BENCHMARK_MAIN();
