// Fuzzes the parameter-file reader and its printout.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "args.h"
#include "misc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string name = "/tmp/bidgp_fuzz_args_" + std::to_string(getpid());
    FILE* f = fopen(name.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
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
