// Fuzzes the solution-file reader, versions 1 to 3: whatever it accepts is shown, written again
// and read back to the same text.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/misc.h"
#include "classifier/show.h"
#include "evolution/solution.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name = writeInput("solution", data, size);
    if (name.empty())
        return 0;
    try {
        Solution sol;
        readSolution(name, sol);
        std::ostringstream os;
        showSolution(sol, os);
        std::string text = solutionText(sol);
        std::string again = name + ".again";
        FILE* f = fopen(again.c_str(), "wb");
        if (!f)
            return 0;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        Solution back;
        readSolution(again, back);
        std::remove(again.c_str());
        if (solutionText(back) != text)
            std::abort();
    } catch (const FatalError&) {
    }
    return 0;
}
