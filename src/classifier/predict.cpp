#include "classifier/predict.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <ostream>

#include "files/dataset.h"
#include "engine/eval.h"
#include "base/misc.h"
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

}  // namespace

void predictLabelled(Solution& sol, const std::string& dataFile, long numPatterns,
                     std::ostream& os, const ClassNames* names) {
    DataSet data(dataFile, sol._numFeatures, numPatterns);
    os << std::fixed << std::setprecision(3);
    Stats stats(&data);
    stats.update(sol._agents, sol._numEpochs);
    for (size_t p = 0; p < stats._wins.size(); p++)
        writeWin(os, static_cast<long>(p), stats._wins[p].action, stats._wins[p].bid, names);
    stats.print(os, "main", false);
}

void predictUnlabelled(Solution& sol, const std::string& dataFile, long numPatterns,
                       std::ostream& os, const ClassNames* names) {
    if (numPatterns < 0)
        DIE("bad number of patterns");
    if (sol._agents.size() == 0)
        DIE("no active agents");
    std::ifstream in(dataFile);
    if (!in.is_open() || isDirectory(dataFile.c_str()))
        DIE("cannot open dataset");
    os << std::fixed << std::setprecision(3);
    const long dim = sol._numFeatures;
    std::vector<double> block(dim * kBatch), bids;
    std::vector<int> actions;
    for (long start = 0; start < numPatterns; start += kBatch) {
        long n = std::min(kBatch, numPatterns - start);
        for (long i = 0; i < n; i++)
            for (long k = 0; k < dim; k++)
                if (!(in >> block[k * n + i]))
                    DIE("bad pattern");
        predictActions(sol._agents, block.data(), n, actions, bids);
        for (long i = 0; i < n; i++)
            writeWin(os, start + i, actions[i], bids[i], names);
    }
    os.flush();
}

void predictActions(const Pop& agents, const double* features, long n, std::vector<int>& actions,
                    std::vector<double>& winningBids) {
    if (agents.size() == 0)
        DIE("no active agents");
    const std::vector<Agent*>& all = agents._agents;
    const size_t A = all.size();
    BidTable table;
    bidTable(all.data(), A, PatternSet{features, n, n, nullptr}, Layout::kByPattern, table);
    actions.resize(n);
    winningBids.resize(n);
    for (long i = 0; i < n; i++) {
        size_t w = highestBidder(all.data(), table.column(i), 1, A);
        actions[i] = all[w]->action();
        winningBids[i] = table.column(i)[w];
    }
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
        auto it = std::lower_bound(cats.begin(), cats.end(), all[a]->action());
        if (it == cats.end() || *it != all[a]->action())
            DIE("an agent's action is not a category of the classifier");
        column[a] = static_cast<size_t>(it - cats.begin());
    }
    BidTable table;
    bidTable(all.data(), A, PatternSet{features, n, n, nullptr}, Layout::kByPattern, table);
    actions.resize(n);
    classBids.assign(static_cast<size_t>(n) * K, 0.0);
    for (long i = 0; i < n; i++) {
        const double* bids = table.column(i);
        actions[i] = all[highestBidder(all.data(), bids, 1, A)]->action();
        double* row = &classBids[static_cast<size_t>(i) * K];
        for (size_t a = 0; a < A; a++)
            row[column[a]] = std::max(row[column[a]], bids[a]);
    }
}
