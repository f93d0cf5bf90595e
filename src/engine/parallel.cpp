#include "engine/parallel.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {
thread_local int chosen = 0;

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

// Polls `ready` for at most `limit`: a pool that is entered again within a millisecond or two
// (the usual case inside an epoch, between whose loops the selections run) starts without a
// wake-up, which can take longer than a whole loop. After the first tens of microseconds the
// poll yields the core to any other thread that wants it.
template <class Ready, class Duration>
bool spinFor(Ready ready, Duration limit) {
    const auto busy = std::chrono::microseconds(50);
    auto start = std::chrono::steady_clock::now();
    bool yielding = false;
    for (unsigned k = 1;; k++) {
        if (ready())
            return true;
        if (yielding && k % 32 == 0)
            std::this_thread::yield();
        else
            cpuRelax();
        if (k % 32 == 0) {
            auto spent = std::chrono::steady_clock::now() - start;
            if (spent > limit)
                return false;
            yielding = spent > busy;
        }
    }
}

// Whether this thread is running a share of a job: a worker's whole life, and the caller's own
// share, so that a loop nested in either runs on its thread alone.
thread_local bool inJob = false;

// The persistent pool. A job is open while its caller runs it too; a worker that wakes takes
// part only while the job it woke for is still open, and the caller, once its own share is
// done, closes the job and waits only for the workers already inside it. So a worker that wakes
// late never holds up a loop whose tasks the others have finished, nor joins the next one: the
// job's number and whether it is open are one word, read at once. Idle workers poll briefly and
// then sleep, so that they neither cost a wake-up per loop nor burn cores that others need.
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
        if (inJob || participants <= 1) {
            fn(ctx);
            return;
        }
        std::lock_guard<std::mutex> one(_callMutex);
        int helpers = participants - 1;
        {
            std::lock_guard<std::mutex> lock(_m);
            while (static_cast<int>(_threads.size()) < helpers) {
                int index = static_cast<int>(_threads.size());
                _threads.emplace_back([this, index] { work(index); });
            }
            _fn = fn;
            _ctx = ctx;
            _wanted = helpers;
            _job = ((_job.load() >> 1) + 1) << 1 | 1;  // the next number, open
        }
        _wake.notify_all();
        {
            // A loop nested in the caller's own share runs on the caller alone, as in a worker:
            // the pool is busy with this job.
            struct Mark {
                Mark() { inJob = true; }
                ~Mark() { inJob = false; }
            } mark;
            fn(ctx);
        }
        _job = _job.load() & ~1L;  // closed
        // Until every worker inside has left: the job's context lives on this stack.
        while (!spinFor([this] { return _active.load() == 0; }, std::chrono::hours(1))) {
        }
    }

  private:
    void work(int index) {
        inJob = true;
        long seen = 0;  // the number of the last job seen
        auto next = [&] { return _job.load() >> 1 != seen; };
        for (;;) {
            if (!spinFor(next, kPoll)) {
                std::unique_lock<std::mutex> lock(_m);
                _wake.wait(lock, [&] { return _stop || next(); });
                if (_stop)
                    return;
            }
            seen = _job.load() >> 1;
            if (index >= _wanted.load())
                continue;
            _active++;
            // Counted before looking: a job seen open here waits for this worker. A job that
            // has meanwhile closed, or given way to the next, is left: the next one's helpers
            // are the workers that wake for it.
            if (_job.load() == (seen << 1 | 1))
                _fn.load()(_ctx.load());
            _active--;
        }
    }

    static constexpr std::chrono::microseconds kPoll{2000};

    std::mutex _callMutex;  // one job at a time
    std::mutex _m;          // guards starting threads, stopping and sleeping
    std::condition_variable _wake;
    std::vector<std::thread> _threads;
    std::atomic<long> _job{0};  // the current job's number times 2, plus 1 while it is open
    std::atomic<int> _active{0};
    std::atomic<int> _wanted{0};
    std::atomic<void (*)(void*)> _fn{nullptr};
    std::atomic<void*> _ctx{nullptr};
    bool _stop = false;
};

}  // namespace

void detail::runOnPool(int participants, void (*fn)(void*), void* ctx) {
    // A pool per calling thread: runs in different threads of one process (which share the
    // cores out between them) never wait for each other's loops. The workers end with the
    // thread that started them.
    thread_local Pool pool;
    pool.run(participants, fn, ctx);
}
