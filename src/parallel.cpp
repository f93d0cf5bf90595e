/*
 * Decides how many threads to use and runs a job on a pool of threads that lives as long as the
 * process. The caller takes part in its own job: it publishes the function and context under a
 * mutex, raises the generation counter to announce them, runs the function itself and then waits
 * until the pending count is zero. Helpers notice the new generation by polling or by a wake-up,
 * copy the job under the same mutex and count themselves off when done. The pool grows to the
 * largest number of helpers asked for so far and does not shrink.
 */
#include "parallel.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::atomic<int> chosen{0};

int fromEnvironment() {
    const char* v = std::getenv(kThreadsVariable);
    if (v && *v) {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        // The whole text must be a number from 1 to 1024: "8" is taken, while "8x", "0" and "2000"
        // fall through to the core count.
        if (*end == '\0' && n > 0 && n <= 1024)
            return static_cast<int>(n);
    }
    // The affinity mask counts the cores this process may run on, which can be fewer than the
    // machine has.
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
    if (n > 0)
        return n;
    // Read once: every parallel loop asks.
    static const int fromEnv = fromEnvironment();
    return fromEnv;
}

void setNumThreads(int n) {
    chosen = n > 0 ? n : 0;
}

namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits a short while for `ready` by polling: a pool that is entered again within tens of
// microseconds (the usual case inside an epoch) wakes without a system call.
template <class Ready>
bool spinFor(Ready ready) {
    const auto limit = std::chrono::microseconds(50);
    auto start = std::chrono::steady_clock::now();
    for (unsigned k = 1;; k++) {
        if (ready())
            return true;
        cpuRelax();
        // The clock is read once in 64 polls, since reading it costs more than a poll.
        if (k % 64 == 0 && std::chrono::steady_clock::now() - start > limit)
            return false;
    }
}

thread_local bool inWorker = false;

// The persistent pool: its threads poll briefly after each job and then sleep, so that they
// neither cost a wake-up per loop nor burn cores that other processes need between runs.
class Pool {
  public:
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(_m);
            _stop = true;
        }
        _wake.notify_all();
        for (std::thread& t : _threads)
            t.join();
    }

    void run(int participants, void (*fn)(void*), void* ctx) {
        // A helper that starts a loop of its own runs it alone: waiting for the pool from inside a
        // job would deadlock. fn may thus be called just once, so it has to share out the work
        // itself, whatever the number of calls.
        if (inWorker || participants <= 1) {
            fn(ctx);
            return;
        }
        std::lock_guard<std::mutex> one(_callMutex);
        int helpers = participants - 1;
        {
            std::lock_guard<std::mutex> lock(_m);
            // New threads start while _m is held, so they cannot read the job's fields before the
            // new job is complete, even though their own generation count starts at 0.
            while (static_cast<int>(_threads.size()) < helpers) {
                int index = static_cast<int>(_threads.size());
                _threads.emplace_back([this, index] { work(index); });
            }
            _fn = fn;
            _ctx = ctx;
            _wanted = helpers;
            _pending.store(helpers, std::memory_order_relaxed);
            _generation.fetch_add(1, std::memory_order_release);
        }
        _wake.notify_all();
        fn(ctx);
        if (!spinFor([this] { return _pending.load(std::memory_order_acquire) == 0; })) {
            // The job's fields and ctx must stay valid until the last helper is done, so run does
            // not return earlier.
            std::unique_lock<std::mutex> lock(_m);
            _done.wait(lock, [this] { return _pending.load(std::memory_order_acquire) == 0; });
        }
    }

  private:
    void work(int index) {
        inWorker = true;
        long seen = 0;
        for (;;) {
            if (!spinFor([&] { return _generation.load(std::memory_order_acquire) != seen; })) {
                std::unique_lock<std::mutex> lock(_m);
                _wake.wait(lock, [&] { return _stop || _generation.load() != seen; });
            }
            void (*fn)(void*);
            void* ctx;
            int wanted;
            {
                std::lock_guard<std::mutex> lock(_m);
                if (_stop)
                    return;
                seen = _generation.load();
                fn = _fn;
                ctx = _ctx;
                wanted = _wanted;
            }
            // Every thread sees each wake-up, but with 3 participants just indices 0 and 1 work;
            // the others must not touch _pending, which counts 2.
            if (index >= wanted)
                continue;
            fn(ctx);
            if (_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                // Taking the mutex before notifying closes the gap between the caller's test of
                // _pending and its sleep; without it the wake-up could be lost.
                std::lock_guard<std::mutex> lock(_m);
                _done.notify_one();
            }
        }
    }

    std::mutex _callMutex;  // one job at a time
    std::mutex _m;          // guards the job's fields and the sleeping
    std::condition_variable _wake, _done;
    std::vector<std::thread> _threads;
    std::atomic<long> _generation{0};
    std::atomic<int> _pending{0};
    void (*_fn)(void*) = nullptr;
    void* _ctx = nullptr;
    int _wanted = 0;
    bool _stop = false;
};

}  // namespace

void detail::runOnPool(int participants, void (*fn)(void*), void* ctx) {
    static Pool pool;
    pool.run(participants, fn, ctx);
}
