/*
 * Applies a saved classifier to pattern files or to patterns in memory. Labelled prediction loads
 * the whole file as a data set and leaves the winners to Stats; the other file routines stream
 * blocks through forEachBlock. A block is laid out feature by feature, predictBids turns it into a
 * table of bids pattern by pattern, and winnersOf picks each winner from that table. The input map
 * is applied once, before evaluation, so everything after programRows or programInputs deals in
 * program features only.
 */
#include "classifier/predict.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <ostream>

#include "base/misc.h"
#include "engine/eval.h"
#include "engine/parallel.h"
#include "evolution/stats.h"

namespace {

void writeWin(std::ostream& os, long pat, int action, double bid, const ClassNames* names) {
    os << pat << " ";
    if (names)
        os << names->at(action);
    else
        os << action;
    os << " " << bid << "\n";
}

// The patterns of a data file, kBatch at a time, in programInputs' layout: fn(start, n, block).
template <class Fn>
void forEachBlock(const Solution& sol, const std::string& dataFile, long numPatterns, bool labels,
                  Fn&& fn) {
    if (numPatterns < 0)
        DIE("bad number of patterns");
    if (sol._agents.size() == 0)
        DIE("no active agents");
    std::ifstream in(dataFile);
    // A directory let through would fail later as a bad pattern, or go unnoticed when no patterns
    // are asked for.
    if (!in.is_open() || isDirectory(dataFile.c_str()))
        DIE("cannot open dataset");
    const long width = dataWidth(sol);
    // Both buffers are sized for a full block and reused for each one, so fn must not keep the
    // pointer it is given.
    std::vector<double> rows(width * kBatch), block(sol._numFeatures * kBatch);
    std::string label;
    for (long start = 0; start < numPatterns; start += kBatch) {
        // The last block may be short: were kBatch 64, 150 patterns would come as 64, 64 and 22.
        // Its features then lie 22 apart, not 64, so fn has to index with the n it receives.
        long n = std::min(kBatch, numPatterns - start);
        for (long i = 0; i < n; i++) {
            for (long k = 0; k < width; k++)
                if (!(in >> rows[i * width + k]))
                    DIE("bad pattern");
            // The label is read only to step over it to the next pattern; its text is not checked.
            if (labels && !(in >> label))
                DIE("bad pattern");
        }
        programInputs(sol, rows.data(), n, block.data());
        fn(start, n, block.data());
    }
}

// One line of n reals, blank-separated.
void writeReals(std::ostream& os, const double* x, long n, long stride, std::string& line) {
    // The caller owns `line`, so its storage is reused from one row to the next.
    line.clear();
    for (long j = 0; j < n; j++) {
        if (j)
            line += ' ';
        appendReal(line, x[j * stride]);
    }
    line += '\n';
    os << line;
}

std::unique_ptr<DataSet> loadRows(const Solution& sol, const std::string& dataFile,
                                  long numPatterns) {
    if (sol._inputs.empty())
        return std::make_unique<DataSet>(dataFile, sol._numFeatures, numPatterns);
    // With a map the file is read at its full width first, and a second data set is built from the
    // mapped columns. It takes the same file name, which the report lines show.
    DataSet raw(dataFile, sol._inputs._width, numPatterns);
    const long P = raw.size(), width = sol._inputs._width;
    std::vector<double> rows(static_cast<size_t>(P) * width);
    std::vector<double> features(static_cast<size_t>(P) * sol._numFeatures);
    std::vector<int> categories(P);
    for (long p = 0; p < P; p++) {
        std::copy(raw.feature(p), raw.feature(p) + width, &rows[p * width]);
        categories[p] = raw.category(p);
    }
    programRows(sol, rows.data(), P, features.data());
    return std::make_unique<DataSet>(dataFile, features.data(), categories.data(), P,
                                     sol._numFeatures);
}

}  // namespace

long dataWidth(const Solution& sol) {
    return sol._inputs.empty() ? sol._numFeatures : sol._inputs._width;
}

std::unique_ptr<DataSet> loadPatterns(const Solution& sol, const std::string& dataFile,
                                      long numPatterns) {
    std::unique_ptr<DataSet> data = loadRows(sol, dataFile, numPatterns);
    data->addCategories(sol._categories);  // data lacking a class is measured on its own
    return data;
}

void programRows(const Solution& sol, const double* rows, long n, double* out) {
    const long width = dataWidth(sol), dim = sol._numFeatures;
    const bool mapped = !sol._inputs.empty();
    // `out` must hold n * dim values. With columns {4, 0} and a width of 5, each output row is the
    // input row's entry 4, then its entry 0.
    for (long i = 0; i < n; i++)
        for (long k = 0; k < dim; k++)
            out[i * dim + k] = rows[i * width + (mapped ? sol._inputs._columns[k] : k)];
}

void programInputs(const Solution& sol, const double* rows, long n, double* block) {
    const long width = dataWidth(sol);
    const bool mapped = !sol._inputs.empty();
    for (long k = 0; k < sol._numFeatures; k++) {
        const long col = mapped ? sol._inputs._columns[k] : k;
        // Features are spaced by this call's n: with n = 3, feature 1 of pattern 2 goes to block[1
        // * 3 + 2], which is block[5].
        for (long i = 0; i < n; i++)
            block[k * n + i] = rows[i * width + col];
    }
}

void predictLabelled(Solution& sol, const std::string& dataFile, long numPatterns, std::ostream& os,
                     const ClassNames* names, const std::string& shown) {
    std::unique_ptr<DataSet> data = loadPatterns(sol, dataFile, numPatterns);
    // Set only after loading, which needs the real path.
    if (!shown.empty())
        data->_dataFile = shown;
    os << std::fixed << std::setprecision(3);
    // Stats gets a plain pointer, so `data` has to outlive it.
    Stats stats(data.get());
    stats.update(sol._agents, sol._numEpochs, sol._readout.empty() ? nullptr : &sol._readout);
    for (size_t p = 0; p < stats._wins.size(); p++)
        writeWin(os, static_cast<long>(p), stats._wins[p].action, stats._wins[p].bid, names);
    stats.print(os, "main", false);
}

void predictUnlabelled(Solution& sol, const std::string& dataFile, long numPatterns,
                       std::ostream& os, const ClassNames* names) {
    os << std::fixed << std::setprecision(3);
    std::vector<double> values;
    std::vector<int> actions;
    forEachBlock(sol, dataFile, numPatterns, false, [&](long start, long n, const double* block) {
        predictActions(sol, block, n, actions, values);
        // Adding start turns the index within the block into the index within the file.
        for (long i = 0; i < n; i++)
            writeWin(os, start + i, actions[i], values[i], names);
    });
    os.flush();
}

void predictTable(Solution& sol, const std::string& dataFile, long numPatterns, bool labels,
                  PatternValues what, std::ostream& os) {
    // Checked before the file is opened, so nothing is written in this case.
    if (what == PatternValues::kScores && sol._readout.empty())
        DIE("no readout");
    BidTable table;
    std::vector<int> actions;
    std::vector<double> values, scores;
    std::string line;
    forEachBlock(sol, dataFile, numPatterns, labels, [&](long, long n, const double* block) {
        if (what == PatternValues::kBids) {
            predictBids(sol, block, n, table);
            for (long i = 0; i < n; i++)
                writeReals(os, table.column(i), table.numAgents, 1, line);
        } else {
            // Only the scores are wanted here; actions and values are filled along the way and
            // dropped.
            predictActions(sol, block, n, actions, values, &scores);
            const long K = sol._readout.numClasses();
            for (long i = 0; i < n; i++)
                writeReals(os, &scores[i * K], K, 1, line);
        }
    });
    os.flush();
}

void predictBids(const Solution& sol, const double* features, long n, BidTable& table) {
    if (sol._agents.size() == 0)
        DIE("no active agents");
    const std::vector<Agent*>& all = sol._agents._agents;
    // kByPattern puts one pattern's bids side by side in the order of `all`, so an index into
    // column(i) is also an index into the agents. winnersOf and predictClassBids both rely on
    // this.
    bidTable(all.data(), static_cast<long>(all.size()), PatternSet{features, n, n, nullptr},
             Layout::kByPattern, table);
}

namespace {

// The winners on the n patterns of `table` (pattern major), by the one rule of the classifier.
void winnersOf(const Solution& sol, const BidTable& table, long n, std::vector<int>& actions,
               std::vector<double>& values, std::vector<double>* scores) {
    const std::vector<Agent*>& all = sol._agents._agents;
    const size_t A = all.size();
    // Sized before the threads start, since a resize during the loop would move the storage they
    // write to.
    actions.resize(n);
    values.resize(n);
    const bool readout = !sol._readout.empty();
    const long K = readout ? sol._readout.numClasses() : 0;
    if (readout && scores)
        scores->resize(static_cast<size_t>(n) * K);
    // Null when there is no readout or the caller wants no scores. Without a readout a given
    // `scores` vector is left untouched, so old contents stay in it.
    double* scored = readout && scores ? scores->data() : nullptr;
    // Each pattern's winner is its own: the patterns go to threads in runs of kBatch, each
    // writing only its own slots. A readout's sums (K of A terms a pattern) are most of it.
    const long runs = (n + kBatch - 1) / kBatch;
    // Multiplied as doubles, so that large counts cannot overflow an integer; the product only
    // guides the number of threads.
    const double work = static_cast<double>(n) * static_cast<double>(A) * (readout ? K : 1);
    parallelFor<NoScratch>(runs, evalThreads(Loop::kStatistics, work), [&](long r, NoScratch&) {
        // The run count is rounded up and the last run stops at n: were kBatch 64, 150 patterns
        // would make 3 runs, the last over patterns 128 to 149.
        for (long i = r * kBatch; i < std::min(n, (r + 1) * kBatch); i++) {
            if (!readout) {
                size_t w = highestBidder(all.data(), table.column(i), 1, A);
                actions[i] = all[w]->action();
                values[i] = table.column(i)[w];
                continue;
            }
            ReadoutChoice choice =
                readoutClass(sol._readout, table.column(i), 1, scored ? scored + i * K : nullptr);
            // The readout gives a position, not a label, so its classes must be in the order of
            // _categories. The value stored below is then a score and not a bid.
            actions[i] = sol._categories[choice.classIndex];
            values[i] = choice.score;
        }
    });
}

}  // namespace

void predictActions(const Solution& sol, const double* features, long n, std::vector<int>& actions,
                    std::vector<double>& values, std::vector<double>* scores) {
    BidTable table;
    predictBids(sol, features, n, table);
    winnersOf(sol, table, n, actions, values, scores);
}

void predictClassBids(const Solution& sol, const double* features, long n,
                      std::vector<int>& actions, std::vector<double>& classBids) {
    if (sol._agents.size() == 0)
        DIE("no active agents");
    const std::vector<Agent*>& all = sol._agents._agents;
    const std::vector<int>& cats = sol._categories;
    const size_t A = all.size(), K = cats.size();
    // Each agent's column, found once rather than per pattern.
    std::vector<size_t> column(A);
    for (size_t a = 0; a < A; a++) {
        // The binary search needs the categories in ascending order. With {1, 3, 7}, action 3 gets
        // column 1, while action 5 lands on 7, does not match and is fatal. The test for the end
        // comes first, as that iterator must not be read.
        auto it = std::lower_bound(cats.begin(), cats.end(), all[a]->action());
        if (it == cats.end() || *it != all[a]->action())
            DIE("an agent's action is not a category of the classifier");
        column[a] = static_cast<size_t>(it - cats.begin());
    }
    BidTable table;
    predictBids(sol, features, n, table);
    std::vector<double> values;
    // With a readout the winner comes from its scores, so it need not be the category with the
    // highest entry in classBids.
    winnersOf(sol, table, n, actions, values, nullptr);
    // assign clears values left from an earlier call, which the maximum below would otherwise
    // keep.
    classBids.assign(static_cast<size_t>(n) * K, 0.0);
    for (long i = 0; i < n; i++) {
        const double* bids = table.column(i);
        double* row = &classBids[static_cast<size_t>(i) * K];
        // Agents in columns {0, 1, 1} bidding {0.2, 0.5, 0.7} give the row {0.2, 0.7}.
        for (size_t a = 0; a < A; a++)
            row[column[a]] = std::max(row[column[a]], bids[a]);
    }
}
