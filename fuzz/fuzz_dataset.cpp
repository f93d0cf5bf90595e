// Fuzzes the pattern-file reader: the first two bytes choose the feature count and the number
// of patterns, the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "dataset.h"
#include "misc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    long dim = static_cast<int8_t>(data[0]);
    long numPatterns = static_cast<int8_t>(data[1]);
    static const std::string name = "/tmp/bidgp_fuzz_data_" + std::to_string(getpid());
    FILE* f = fopen(name.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data + 2, 1, size - 2, f);
    fclose(f);
    std::streambuf* old = std::cout.rdbuf(nullptr);
    try {
        DataSet d(name, dim, numPatterns);
        long total = 0;
        for (int i = 0; i < d.numCategories(); i++) {
            if (d.getCategoryIndex(d.getCategory(i)) != i)
                __builtin_trap();
            total += d.getCategoryCount(d.getCategory(i));
        }
        if (total != d.size() || d.size() != numPatterns)
            __builtin_trap();
        std::ostringstream os;
        os << d;
    } catch (const FatalError&) {
    }
    std::cout.rdbuf(old);
    return 0;
}
