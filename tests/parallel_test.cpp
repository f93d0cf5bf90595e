#include "engine/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/misc.h"
#include "test_util.h"

namespace {

// Counts the Scratch objects made, to tell one per thread from one per element.
std::atomic<int> made{0};
struct CountingScratch {
    std::thread::id owner = std::this_thread::get_id();
    long uses = 0;
    CountingScratch() { made++; }
};

struct ThreadCount {
    explicit ThreadCount(int n) { setNumThreads(n); }
    ~ThreadCount() { setNumThreads(0); }
};

TEST(ParallelFor, EveryIndexOnceWithAScratchPerThread) {
    struct Case {
        int setting, threads;
        long n;
    };
    // Thread counts that change between loops (the pool keeps its workers and starts more when
    // a loop wants them), more threads than indices, more than the setting says, and more than
    // the machine's cores.
    const Case cases[] = {{1, 1, 1000}, {3, 3, 100000}, {3, 3, 2},       {5, 5, 7},
                          {2, 8, 5000}, {8, 8, 100000}, {40, 40, 10000}, {3, 3, 0}};
    for (const Case& c : cases) {
        ThreadCount count(c.setting);
        std::vector<int> hits(static_cast<size_t>(c.n), 0);
        made = 0;
        parallelFor<CountingScratch>(c.n, c.threads, [&](long i, CountingScratch& s) {
            EXPECT_EQ(s.owner, std::this_thread::get_id());
            s.uses++;
            hits[static_cast<size_t>(i)]++;
        });
        for (long i = 0; i < c.n; i++)
            ASSERT_EQ(hits[static_cast<size_t>(i)], 1) << "index " << i << " of " << c.n;
        EXPECT_GE(made, c.n > 0 ? 1 : 0);
        EXPECT_LE(made, std::max(1, std::min<int>(c.threads, static_cast<int>(c.n))));
    }
}

TEST(ParallelFor, FatalErrorInTheBodyRaisedAfterTheLoop) {
    setFatalThrows(true);
    for (int threads : {1, 2, 6}) {
        ThreadCount count(threads);
        std::atomic<long> after{0};
        std::atomic<bool> failing{false};
        try {
            // Some work per index, so that every thread is inside the loop when it fails.
            parallelFor<NoScratch>(200000, threads, [&](long i, NoScratch&) {
                volatile long w = 0;
                for (int k = 0; k < 200; k++)
                    w = w + k;
                if (i == 50000) {
                    failing = true;
                    DIE("planted");
                }
                if (i > 100000) {
                    // Indices are handed out in order, so 50000's body is under way: the late
                    // ones wait for its error and then take their time, so that a loaded
                    // machine pausing the failing thread cannot let them run every index.
                    for (int k = 0; k < 100000 && !failing; k++)
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    after++;
                }
            });
            FAIL() << "no error at " << threads << " threads";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.msg, "planted");
        }
        // The loop stops after the error rather than running every index.
        EXPECT_LT(after.load(), 99999) << threads << " threads";
        // The pool is usable again.
        std::atomic<long> sum{0};
        parallelFor<NoScratch>(1000, threads, [&](long i, NoScratch&) { sum += i; });
        EXPECT_EQ(sum.load(), 999L * 1000 / 2);
    }
    setFatalThrows(false);
}

TEST(ParallelFor, LoopsNestedInALoopRunInsideIt) {
    // Evaluation called from a parallel loop (pruning does this) runs its own loop in the
    // calling thread, the caller's share included, instead of waiting on the busy pool.
    for (int threads : {2, 4}) {
        ThreadCount count(threads);
        std::vector<long> sums(64, 0);
        parallelFor<NoScratch>(64, threads, [&](long i, NoScratch&) {
            std::atomic<long> sum{0};
            parallelFor<NoScratch>(1000, threads, [&](long j, NoScratch&) { sum += j; });
            sums[static_cast<size_t>(i)] = sum;
        });
        for (long s : sums)
            ASSERT_EQ(s, 999L * 1000 / 2) << threads << " threads";
    }
}

TEST(ParallelFor, NoMoreThreadsThanAsked) {
    // Wide loops first, so that the pool holds many workers, idle and polling, some of them
    // waking late for a loop that is already over; each long narrow loop after one must still
    // run on at most its own thread count.
    ThreadCount count(8);
    for (int round = 0; round < 500; round++) {
        parallelFor<NoScratch>(64, 8, [](long, NoScratch&) {});
        for (int threads : {2, 3}) {
            std::mutex m;
            std::vector<std::thread::id> ran;
            parallelFor<NoScratch>(1000, threads, [&](long, NoScratch&) {
                volatile long w = 0;
                for (int k = 0; k < 300; k++)
                    w = w + k;
                std::lock_guard<std::mutex> lock(m);
                if (std::find(ran.begin(), ran.end(), std::this_thread::get_id()) == ran.end())
                    ran.push_back(std::this_thread::get_id());
            });
            ASSERT_LE(ran.size(), static_cast<size_t>(threads)) << "round " << round;
        }
    }
}

TEST(ParallelFor, EveryThreadAskedForTakesPart) {
    // Each task waits until the loop's every thread has arrived (or a second has passed), so
    // a worker that is not called, or asleep and never woken, shows as a missing thread. The
    // pause before each loop puts the workers to sleep; the counts reach the deeper workers.
    for (int threads : {2, 3, 7, 12}) {
        ThreadCount count(threads);
        for (int round = 0; round < 3; round++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::mutex m;
            std::vector<std::thread::id> ran;
            parallelFor<NoScratch>(threads, threads, [&](long, NoScratch&) {
                {
                    std::lock_guard<std::mutex> lock(m);
                    ran.push_back(std::this_thread::get_id());
                }
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                for (;;) {
                    {
                        std::lock_guard<std::mutex> lock(m);
                        if (ran.size() >= static_cast<size_t>(threads))
                            break;
                    }
                    if (std::chrono::steady_clock::now() > until)
                        break;
                    std::this_thread::yield();
                }
            });
            std::sort(ran.begin(), ran.end());
            EXPECT_EQ(std::unique(ran.begin(), ran.end()) - ran.begin(), threads)
                << threads << " threads, round " << round;
        }
    }
}

TEST(ParallelFor, ThreadCountFromTheEnvironmentOrSet) {
    EXPECT_GE(numThreads(), 1);
    {
        ThreadCount count(7);
        EXPECT_EQ(numThreads(), 7);
        EXPECT_TRUE(threadCountSet());
    }
    int fromEnvironment = numThreads();
    setNumThreads(-3);
    EXPECT_EQ(numThreads(), fromEnvironment);
}

}  // namespace
