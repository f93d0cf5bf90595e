// Fuzzes the parameter-file reader and its printout.

#include <cstdint>
#include <sstream>
#include <string>

#include "base/misc.h"
#include "files/args.h"
#include "fuzz_input.h"

// Writes the input to a scratch file, builds Args from it, prints the result and looks up each
// stored long and string key. A FatalError counts as a proper refusal of the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name = writeInput("args", data, size);
    if (name.empty())
        return 0;
    try {
        Args args(name);
        std::ostringstream os;
        os << args;
        for (const auto& e : args._longArgs)
            (void)args.getLong(e.first);
        for (const auto& e : args._stringArgs)
            (void)args.getString(e.first);
    } catch (const FatalError&) {
    }
    return 0;
}
