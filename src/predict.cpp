/*
 * Applies a saved classifier to a data file and writes one line per pattern: its index, the
 * winning agent's action and the winning bid. Labelled data is loaded whole and goes through
 * Stats, which also supplies the closing summary. Unlabelled data is streamed in batches, so
 * memory use does not grow with the number of patterns.
 */
#include "predict.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <ostream>

#include "dataset.h"
#include "eval.h"
#include "misc.h"
#include "stats.h"

void bidMatrix(const Pop& agents, const double* features, long n, std::vector<double>& bids) {
    BidTable table;
    bidTable(agents._agents.data(), agents.size(), PatternSet{features, n, n, nullptr},
             Layout::kByAgent, table);
    // Swapping hands the finished table to the caller without copying it.
    bids.swap(table.bids);
}

namespace {

void writeWin(std::ostream& os, long pat, int action, double bid) {
    os << pat << " " << action << " " << bid << "\n";
}

}  // namespace

void predictLabelled(Solution& sol, const std::string& dataFile, long numPatterns,
                     std::ostream& os) {
    DataSet data(dataFile, sol._numFeatures, numPatterns);
    os << std::fixed << std::setprecision(3);
    Stats stats(&data);
    stats.update(sol._agents, sol._numEpochs);
    for (size_t p = 0; p < stats._wins.size(); p++)
        writeWin(os, static_cast<long>(p), stats._wins[p].action, stats._wins[p].bid);
    stats.print(os, "main", false);
}

void predictUnlabelled(Solution& sol, const std::string& dataFile, long numPatterns,
                       std::ostream& os) {
    if (numPatterns < 0)
        DIE("bad number of patterns");
    if (sol._agents.size() == 0)
        DIE("no active agents");
    std::ifstream in(dataFile);
    // On Linux a directory can be opened as a stream and fails only when read, hence the separate
    // test.
    if (!in.is_open() || isDirectory(dataFile.c_str()))
        DIE("cannot open dataset");
    os << std::fixed << std::setprecision(3);
    const long dim = sol._numFeatures;
    std::vector<double> block(dim * kBatch);
    const std::vector<Agent*>& agents = sol._agents._agents;
    const size_t A = agents.size();
    BidTable table;
    for (long start = 0; start < numPatterns; start += kBatch) {
        long n = std::min(kBatch, numPatterns - start);
        // The file holds a pattern's features together, but the block holds each feature's values
        // together, n apart: with n = 100, feature 2 of pattern 5 lands at 205. The last batch may
        // be shorter, and its stride shrinks with it.
        for (long i = 0; i < n; i++)
            for (long k = 0; k < dim; k++)
                if (!(in >> block[k * n + i]))
                    DIE("bad pattern");
        bidTable(agents.data(), A, PatternSet{block.data(), n, n, nullptr}, Layout::kByPattern,
                 table);
        for (long i = 0; i < n; i++) {
            // In this layout the bids of the agents on one pattern lie side by side, so the stride
            // is 1.
            size_t w = highestBidder(agents.data(), table.column(i), 1, A);
            writeWin(os, start + i, agents[w]->action(), table.column(i)[w]);
        }
    }
    os.flush();
}
