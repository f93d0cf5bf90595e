// Fuzzes the solution-file reader.

#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "base/misc.h"
#include "classifier/show.h"
#include "evolution/solution.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name = writeInput("solution", data, size);
    if (name.empty())
        return 0;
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
