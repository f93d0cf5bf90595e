/*
 * Checks that a readout's tables match a classifier in shape and hold finite numbers, and picks a
 * class for one pattern by its highest linear score. The scoring indexes the tables without checks
 * of its own, so it relies on a readout that passes the first function.
 */
#include "evolution/readout.h"

#include <cmath>

std::string readoutMisfit(const Readout& r, long numClasses, long numAgents) {
    if (r.numClasses() != numClasses)
        return "the readout has " + std::to_string(r.numClasses()) +
               " classes; the classifier has " + std::to_string(numClasses);
    // Compares the product because numAgents() rounds down: 7 weights over 2 classes would also
    // count as 3 agents.
    if (r._weights.size() != static_cast<size_t>(numClasses) * static_cast<size_t>(numAgents))
        return "the readout needs " + std::to_string(numAgents) + " weights per class";
    for (double b : r._bias)
        if (!std::isfinite(b))
            return "the readout's biases must be finite";
    for (double w : r._weights)
        if (!std::isfinite(w))
            return "the readout's weights must be finite";
    return "";
}

ReadoutChoice readoutClass(const Readout& r, const double* bids, long stride, double* scores) {
    const long K = r.numClasses();
    const long A = r.numAgents();
    int best = 0;
    double bestScore = 0.0;
    for (long c = 0; c < K; c++) {
        const double* w = &r._weights[static_cast<size_t>(c) * A];
        double s = r._bias[c];
        for (long a = 0; a < A; a++)
            s += w[a] * bids[a * stride];
        if (scores)
            scores[c] = s;
        // Class 0 seeds the best, so scores all below zero still yield a winner.
        if (c == 0 || s > bestScore) {
            best = static_cast<int>(c);
            bestScore = s;
        }
    }
    return ReadoutChoice{best, bestScore};
}
