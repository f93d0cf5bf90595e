// Fuzzes the pattern-file reader: the first two bytes choose the feature count and the number
// of patterns, the rest is the file.

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "base/misc.h"
#include "files/dataset.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    long dim = static_cast<int8_t>(data[0]);
    long numPatterns = static_cast<int8_t>(data[1]);
    std::string name = writeInput("data", data + 2, size - 2);
    if (name.empty())
        return 0;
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
