// How many threads the evaluation may use. Never changes an output byte.
#pragma once

// The environment variable that sets the thread count; unset or 0: every core the process may use.
constexpr const char* kThreadsVariable = "BIDGP_THREADS";

// The thread count in force: set by setNumThreads, else from the environment.
int numThreads();
// Sets the thread count (0: back to the environment's or the default).
void setNumThreads(int n);
