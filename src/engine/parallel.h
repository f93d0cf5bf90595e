// How many threads the evaluation may use, and the loop that spreads work over them. The thread
// count never changes an output byte: parallel loops only fill disjoint slots, and whatever
// draws, sums in order or decides a winner stays outside them.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

// The environment variable that sets the thread count; unset or 0: up to every core the process
// may use, as many as each loop's work pays for.
constexpr const char* kThreadsVariable = "BIDGP_THREADS";

// The thread count in force on the calling thread: set there by setNumThreads, else from the
// environment (read once). Per thread, so that runs in different threads of one process each
// keep their own.
int numThreads();
// Sets the calling thread's thread count (0: back to the environment's or the default).
void setNumThreads(int n);
// Whether the count in force was set (by setNumThreads or the environment) rather than the
// default.
bool threadCountSet();

// While it lives, `n` of the calling thread's threads are lent to work of its own threads
// (numThreads() gives that many fewer, at least 1), so that together they stay within the count.
struct LentThreads {
    explicit LentThreads(int n);
    ~LentThreads();
    LentThreads(const LentThreads&) = delete;
    LentThreads& operator=(const LentThreads&) = delete;
    int _n;
};

namespace detail {
// Runs fn(ctx) on up to `participants` threads at once: the caller and at most
// participants - 1 threads of the pool (a worker that wakes after the job has closed skips it);
// returns when all that took part have returned. Inside a job (a worker, or the caller's own
// share) it runs fn on the calling thread alone.
void runOnPool(int participants, void (*fn)(void*), void* ctx);
}  // namespace detail

// Runs body(i, scratch) for every i in [0, n) on up to `threads` threads of the calling thread's
// persistent pool, each thread with its own default-made Scratch, in no particular order. A
// fatal error raised in the body (library use) is raised again after the loop.
template <class Scratch, class Body>
void parallelFor(long n, int threads, Body&& body) {
    if (threads > n)
        threads = static_cast<int>(n);
    if (threads <= 1) {
        Scratch s;
        for (long i = 0; i < n; i++)
            body(i, s);
        return;
    }
    struct Context {
        Body* body;
        long n;
        std::atomic<long> next{0};
        std::mutex m;
        std::exception_ptr error;
    } ctx;
    ctx.body = &body;
    ctx.n = n;
    detail::runOnPool(
        threads,
        [](void* p) {
            Context& c = *static_cast<Context*>(p);
            try {
                Scratch s;
                for (long i; (i = c.next.fetch_add(1, std::memory_order_relaxed)) < c.n;)
                    (*c.body)(i, s);
            } catch (...) {
                std::lock_guard<std::mutex> lock(c.m);
                if (!c.error)
                    c.error = std::current_exception();
                c.next = c.n;
            }
        },
        &ctx);
    if (ctx.error)
        std::rethrow_exception(ctx.error);
}

// For loops that need no scratch.
struct NoScratch {};
