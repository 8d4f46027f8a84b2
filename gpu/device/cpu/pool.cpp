// The worker threads of pool.h. A run is announced by a new generation in `announce_`, with the
// number of workers it may use. Its description is published under its generation in
// `fields_`, which a worker checks before and after reading it, and its ranges are claimed
// from `ticket_`, which holds the generation beside the next range's number. A worker that
// wakes after its run has ended thus neither reads a description half rewritten for the next
// run nor claims a range of it. The caller waits only for the ranges to be done, never for a
// late worker to wake.
#include "pool.h"

#include <pthread.h>
#include <tbb/info.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace dev::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Threads of a pool: at most what the generation's low bits can name.
constexpr unsigned kMaxThreads = 255;
// Ranges per thread of a run, for balance when some threads start late or run slower.
constexpr long long kRangesPerThread = 32;
// How long a worker spins for the next run after its last one before it sleeps: longer than
// the host's work between the launches of a frame, and between frames that follow each other.
constexpr auto kSpin = std::chrono::microseconds(200);
constexpr std::uint64_t kStop = ~std::uint64_t{0};

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Runs the pool declines: in a child forked after the workers started, and after the pool's
// end at the process's exit, where a later static destructor may still launch.
bool forkedChild = false;
std::atomic<bool> ended{false};

class Pool {
public:
    Pool() : size_(std::clamp<unsigned>(static_cast<unsigned>(tbb::info::default_concurrency()), 1, kMaxThreads)) {
        for (unsigned id = 1; id < size_; ++id) threads_.emplace_back([this, id] { Work(id); });
        pthread_atfork(nullptr, nullptr, [] { forkedChild = true; });
    }

    ~Pool() {
        ended.store(true, std::memory_order_relaxed);
        if (forkedChild) {
            // The workers did not come along to the child: their handles are left as they are.
            new std::vector<std::thread>(std::move(threads_));
            return;
        }
        announce_.store(kStop, std::memory_order_seq_cst);
        announce_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    bool Run(long long count, long long grain, long long threads, RangeFn fn, void* ctx) {
        threads = std::clamp<long long>(threads, 1, size_);
        grain = std::max(grain, (count + threads * kRangesPerThread - 1) / (threads * kRangesPerThread));
        const long long ranges = (count + grain - 1) / grain;
        if (ranges == 1 || threads == 1) {
            fn(ctx, 0, count);
            return true;
        }
        std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        const std::uint64_t generation = ++generation_;
        fields_.store(0, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        fn_.store(fn, std::memory_order_relaxed);
        ctx_.store(ctx, std::memory_order_relaxed);
        count_.store(count, std::memory_order_relaxed);
        grain_.store(grain, std::memory_order_relaxed);
        ranges_.store(ranges, std::memory_order_relaxed);
        fields_.store(generation, std::memory_order_release);
        done_.store(0, std::memory_order_relaxed);
        ticket_.store(generation << 32, std::memory_order_relaxed);  // the generation's low 32 bits
        const long long helpers = std::min(threads, ranges) - 1;
        announce_.store(generation << 8 | static_cast<std::uint64_t>(helpers), std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) != 0) announce_.notify_all();
        done_.fetch_add(Share(generation), std::memory_order_acq_rel);
        for (unsigned spins = 0; done_.load(std::memory_order_acquire) != ranges; ++spins)
            if (spins < 4096)
                Relax();
            else
                std::this_thread::yield();
        return true;
    }

private:
    // Claims and runs ranges of the run of `generation` until none is left or the run is
    // over; returns how many it ran.
    long long Share(std::uint64_t generation) {
        if (fields_.load(std::memory_order_acquire) != generation) return 0;
        const RangeFn fn = fn_.load(std::memory_order_relaxed);
        void* const ctx = ctx_.load(std::memory_order_relaxed);
        const long long count = count_.load(std::memory_order_relaxed), grain = grain_.load(std::memory_order_relaxed),
                        ranges = ranges_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (fields_.load(std::memory_order_relaxed) != generation) return 0;
        long long ran = 0;
        std::uint64_t ticket = ticket_.load(std::memory_order_relaxed);
        while (ticket >> 32 == (generation & 0xffffffffu) && static_cast<long long>(ticket & 0xffffffffu) < ranges) {
            if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed)) continue;
            const long long first = static_cast<long long>(ticket & 0xffffffffu) * grain;
            fn(ctx, first, std::min(count, first + grain));
            ++ran;
            ticket = ticket_.load(std::memory_order_relaxed);
        }
        return ran;
    }

    // The next announcement after `seen`: spun for, then slept for.
    std::uint64_t Next(std::uint64_t seen) {
        const Clock::time_point until = Clock::now() + kSpin;
        for (unsigned spins = 1;; ++spins) {
            const std::uint64_t now = announce_.load(std::memory_order_acquire);
            if (now != seen) return now;
            if (spins % 64 == 0 && Clock::now() > until) break;
            Relax();
        }
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        announce_.wait(seen, std::memory_order_seq_cst);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        return announce_.load(std::memory_order_acquire);
    }

    void Work(unsigned id) {
        std::uint64_t seen = 0;
        for (;;) {
            seen = Next(seen);
            if (seen == kStop) return;
            if (id > (seen & 0xff)) continue;
            const long long ran = Share(seen >> 8);
            // Only ranges claimed in this run are counted, and it cannot end before they are.
            if (ran != 0) done_.fetch_add(ran, std::memory_order_release);
        }
    }

    const unsigned size_;
    std::vector<std::thread> threads_;
    std::mutex busy_;
    std::uint64_t generation_ = 0;  // under busy_
    // The run's description, read by workers that may wake after it ended, hence atomic, and
    // the generation it is of (0 while it is being written).
    std::atomic<std::uint64_t> fields_{0};
    std::atomic<RangeFn> fn_{nullptr};
    std::atomic<void*> ctx_{nullptr};
    std::atomic<long long> count_{0}, grain_{1}, ranges_{0};
    std::atomic<std::uint64_t> ticket_{0};
    std::atomic<long long> done_{0};
    std::atomic<std::uint64_t> announce_{0};
    std::atomic<int> sleepers_{0};
};

}  // namespace

bool RunOnPool(long long count, long long grain, long long threads, RangeFn fn, void* ctx) {
    if (forkedChild || ended.load(std::memory_order_relaxed)) return false;
    static Pool pool;
    return pool.Run(count, grain, threads, fn, ctx);
}

}  // namespace dev::detail
