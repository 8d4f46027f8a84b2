// The CPU backend's own worker threads, which run the ranges of a launch or a batch of
// transforms with the calling thread. Starting and joining a run costs far less than a task
// scheduler's parallel loop: the workers spin on a word that announces each run for a while
// after their last one before they sleep, and take chunks of the run from one counter.
#pragma once

namespace dev::detail {

using RangeFn = void (*)(void* ctx, long long first, long long last);

// Runs fn(ctx, first, last) over [0, count) in ranges of at least `grain`, each exactly once, on
// the calling thread and up to threads - 1 workers (at most one fewer than the process's
// cores), no more than the run has ranges. Returns when every range has run. Returns false,
// running nothing, while the workers serve another host thread's run, in a child process
// forked after they started, and once they have ended at the process's exit, so that the
// caller runs the ranges another way.
bool RunOnPool(long long count, long long grain, long long threads, RangeFn fn, void* ctx);

}  // namespace dev::detail
