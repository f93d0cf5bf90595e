#include "engine/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {
thread_local int chosen = 0;
thread_local int lent = 0;

// The count BIDGP_THREADS sets, or 0.
int fromVariable() {
    const char* v = std::getenv(kThreadsVariable);
    if (v && *v) {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        if (*end == '\0' && n > 0 && n <= 1024)
            return static_cast<int>(n);
    }
    return 0;
}

int coresAllowed() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    return 1;
}

// Read once: every parallel loop asks.
int variableCount() {
    static const int n = fromVariable();
    return n;
}
}  // namespace

namespace {
int countInForce() {
    int n = chosen > 0 ? chosen : variableCount();
    if (n > 0)
        return n;
    static const int cores = coresAllowed();
    return cores;
}
}  // namespace

int numThreads() {
    return std::max(1, countInForce() - lent);
}

LentThreads::LentThreads(int n) : _n(n) {
    lent += n;
}

LentThreads::~LentThreads() {
    lent -= _n;
}

bool threadCountSet() {
    return chosen > 0 || variableCount() > 0;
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

// Polls `ready` for at most `limit`: a pool that is entered again within that time (loops that
// follow each other in an epoch) starts without a wake-up.
template <class Ready, class Duration>
bool spinFor(Ready ready, Duration limit) {
    auto start = std::chrono::steady_clock::now();
    for (unsigned k = 1;; k++) {
        if (ready())
            return true;
        cpuRelax();
        if (k % 32 == 0 && std::chrono::steady_clock::now() - start > limit)
            return false;
    }
}

// Whether this thread is running a share of a job: a worker's whole life, and the caller's own
// share, so that a loop nested in either runs on its thread alone.
thread_local bool inJob = false;

// The persistent pool. A job asks for some of the workers, the first ones, and only those are
// called: each worker has its own call word and sleeps on its own, so the workers a small loop
// does not want stay asleep. A called worker polls briefly after its share and then sleeps, so
// an idle pool costs no more than that poll.
//
// A job is open while its caller runs it too; a worker takes part only while the job it was
// called for is still open, and the caller, once its own share is done, closes the job and waits
// only for the workers already inside it. So a worker that wakes late never holds up a loop
// whose tasks the others have finished, nor joins the next one: the job's number and whether it
// is open are one word, read at once.
class Pool {
  public:
    ~Pool() {
        _stop = true;
        for (auto& w : _workers) {
            std::lock_guard<std::mutex> lock(w->m);
            w->wake.notify_one();
        }
        for (auto& w : _workers)
            w->thread.join();
    }

    void run(int participants, void (*fn)(void*), void* ctx) {
        if (inJob || participants <= 1) {
            fn(ctx);
            return;
        }
        std::lock_guard<std::mutex> one(_callMutex);
        size_t helpers = static_cast<size_t>(participants - 1);
        while (_workers.size() < helpers) {
            _workers.emplace_back(new Worker);
            Worker* w = _workers.back().get();
            size_t index = _workers.size() - 1;
            w->thread = std::thread([this, w, index] { work(*w, index); });
        }
        _fn = fn;
        _ctx = ctx;
        long number = (_job.load() >> 1) + 1;
        _job = number << 1 | 1;  // open
        _helpers = helpers;
        for (size_t k = 0; k < helpers; k++)
            _workers[k]->call = number;
        // A wake-up costs its caller some microseconds: the caller wakes the first two
        // workers, and worker k the workers 2k + 2 and 2k + 3, so that they wake in a tree.
        wakeChildren(0, number);
        {
            // A loop nested in the caller's own share runs on the caller alone, as in a worker:
            // the pool is busy with this job.
            struct Mark {
                Mark() { inJob = true; }
                ~Mark() { inJob = false; }
            } mark;
            fn(ctx);
        }
        _job = number << 1;  // closed
        // Until every worker inside has left: the job's context lives on this stack.
        while (_active.load() != 0)
            cpuRelax();
    }

  private:
    struct Worker {
        std::thread thread;
        std::atomic<long> call{0};  // the number of the last job it was called for
        std::atomic<bool> asleep{false};
        std::mutex m;
        std::condition_variable wake;
    };

    // Wakes those of the two workers after `first` that are called for job `number` and
    // asleep. Seen asleep after the call was posted: it may be waiting, so it is woken. Seen
    // awake: it sees the call before it would wait (both words are sequentially consistent).
    void wakeChildren(size_t first, long number) {
        for (size_t k = first; k < first + 2 && k < _helpers.load(); k++) {
            Worker& w = *_workers[k];
            if (w.call.load() == number && w.asleep) {
                std::lock_guard<std::mutex> lock(w.m);
                w.wake.notify_one();
            }
        }
    }

    void work(Worker& w, size_t index) {
        inJob = true;
        long seen = 0;  // the number of the last call seen
        auto called = [&] { return w.call.load() != seen; };
        for (;;) {
            if (!spinFor(called, kPoll)) {
                std::unique_lock<std::mutex> lock(w.m);
                w.asleep = true;
                w.wake.wait(lock, [&] { return _stop.load() || called(); });
                w.asleep = false;
            }
            if (_stop)
                return;
            seen = w.call.load();
            wakeChildren(2 * index + 2, seen);
            _active++;
            // Counted before looking: a job seen open here waits for this worker. A job that
            // has meanwhile closed, or given way to the next, is left.
            if (_job.load() == (seen << 1 | 1))
                _fn.load()(_ctx.load());
            _active--;
        }
    }

    // How long a worker polls for its next call after a share before it sleeps: about what
    // a wake-up costs. Half of the gaps between the loops of an epoch are shorter.
    static constexpr std::chrono::microseconds kPoll{20};

    std::mutex _callMutex;  // one job at a time
    std::vector<std::unique_ptr<Worker>> _workers;
    std::atomic<long> _job{0};  // the current job's number times 2, plus 1 while it is open
    std::atomic<int> _active{0};
    std::atomic<size_t> _helpers{0};  // the workers called for the current job
    std::atomic<void (*)(void*)> _fn{nullptr};
    std::atomic<void*> _ctx{nullptr};
    std::atomic<bool> _stop{false};
};

}  // namespace

void detail::runOnPool(int participants, void (*fn)(void*), void* ctx) {
    // A pool per calling thread: runs in different threads of one process (which share the
    // cores out between them) never wait for each other's loops. The workers end with the
    // thread that started them.
    thread_local Pool pool;
    pool.run(participants, fn, ctx);
}
