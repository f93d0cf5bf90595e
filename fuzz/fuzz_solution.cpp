// Fuzzes the solution-file reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "misc.h"
#include "show.h"
#include "solution.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string name = "/tmp/bidgp_fuzz_solution_" + std::to_string(getpid());
    FILE* f = fopen(name.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    try {
        Solution sol;
        readSolution(name, sol);
        std::ostringstream os;
        for (const Agent* a : sol._agents)
            showAgent(*a, os);
    } catch (const FatalError&) {
    }
    return 0;
}
