// Fuzzes the interpreter: random programs on random features. Every register stays finite,
// every bid lies in [0, 1], a bid repeats exactly, and the decoded and batch forms agree with
// the reference interpreter bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/misc.h"
#include "engine/eval.h"
#include "evolution/agent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    int dim = data[0] % 8 + 1;
    const int n = 4;
    size_t featBytes = static_cast<size_t>(dim) * n * sizeof(double);
    if (size < 1 + featBytes)
        return 0;
    double rows[8 * n], cols[8 * n];
    std::memcpy(rows, data + 1, featBytes);
    for (int i = 0; i < n; i++)
        for (int k = 0; k < dim; k++)
            cols[k * n + i] = rows[i * dim + k];
    std::vector<instruction> prog;
    for (size_t p = 1 + featBytes; p + 1 < size; p += 2)
        prog.push_back(instruction((data[p] | data[p + 1] << 8) & 0x1fff));
    // A restored agent draws nothing: the program is all the input decides.
    Agent a(0, 0, 0, dim, prog);
    Agent* self = &a;
    BidTable table;
    bidTable(&self, 1, PatternSet{cols, n, n, nullptr}, Layout::kByAgent, table);
    const double* out = table.bids.data();
    for (int i = 0; i < n; i++) {
        double REG[8];
        for (double& r : REG)
            r = 0.0;
        double r0 = a.run(a._bid, rows + i * dim, REG);
        for (double r : REG)
            if (!std::isfinite(r))
                __builtin_trap();
        double ref = 1 / (1 + std::exp(-r0));
        double b1 = a.bid(rows + i * dim, REG), b2 = a.bid(rows + i * dim, REG);
        if (!(b1 >= 0.0 && b1 <= 1.0))
            __builtin_trap();
        if (std::memcmp(&b1, &b2, sizeof b1) || std::memcmp(&b1, &ref, sizeof b1) ||
            std::memcmp(&b1, &out[i], sizeof b1))
            __builtin_trap();
    }
    return 0;
}
