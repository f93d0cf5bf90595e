#include "parallel.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<int> chosen{0};

int fromEnvironment() {
    const char* v = std::getenv(kThreadsVariable);
    if (v && *v) {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        if (*end == '\0' && n > 0 && n <= 1024)
            return static_cast<int>(n);
    }
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    return 1;
}
}  // namespace

int numThreads() {
    int n = chosen;
    return n > 0 ? n : fromEnvironment();
}

void setNumThreads(int n) {
    chosen = n > 0 ? n : 0;
}
