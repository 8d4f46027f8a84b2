// Batched complex transforms of the CPU backend over FFTW single precision. A batch is split
// into one chunk per worker thread; each chunk runs through FFTW's new-array execute, which
// is thread-safe, while planning and plan destruction are serialised by one lock.
#include <fftw3.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "../device.h"

namespace dev {

namespace {
std::mutex plannerLock;
}

struct FftPlan {
    int n = 0, batch = 0;
    int chunk = 0;       // transforms per chunk
    int chunks = 0;      // number of chunks; the last may be shorter
    // [direction][in place][0: full chunk, 1: last chunk]
    fftwf_plan plans[2][2][2] = {};
};

namespace {

int LastChunk(const FftPlan& p) { return p.batch - (p.chunks - 1) * p.chunk; }

fftwf_plan MakePlan(int n, int howmany, FftDirection dir, bool inPlace) {
    const std::size_t count = static_cast<std::size_t>(n) * howmany;
    auto* a = fftwf_alloc_complex(count);
    auto* b = inPlace ? a : fftwf_alloc_complex(count);
    int len[1] = {n};
    fftwf_plan plan = fftwf_plan_many_dft(1, len, howmany, a, nullptr, 1, n, b, nullptr, 1, n,
                                          dir == FftForward ? FFTW_FORWARD : FFTW_BACKWARD,
                                          FFTW_ESTIMATE | FFTW_UNALIGNED);
    if (!inPlace) fftwf_free(b);
    fftwf_free(a);
    return plan;
}

fftwf_plan PlanFor(FftPlan& p, FftDirection dir, bool inPlace, bool last) {
    fftwf_plan& slot = p.plans[dir == FftForward ? 0 : 1][inPlace ? 1 : 0][last ? 1 : 0];
    std::lock_guard<std::mutex> lock(plannerLock);
    if (slot == nullptr) slot = MakePlan(p.n, last ? LastChunk(p) : p.chunk, dir, inPlace);
    return slot;
}

}  // namespace

FftPlan* FftPlanC2C(int n, int batch) {
    if (n <= 0 || batch <= 0) return nullptr;
    auto* p = new (std::nothrow) FftPlan;
    if (p == nullptr) return nullptr;
    p->n = n;
    p->batch = batch;
    const int workers = std::max(1, std::min(tbb::this_task_arena::max_concurrency(), batch));
    p->chunk = (batch + workers - 1) / workers;
    p->chunks = (batch + p->chunk - 1) / p->chunk;
    return p;
}

void FftExecC2C(FftPlan* plan, const Complex* in, Complex* out, FftDirection dir) {
    if (plan == nullptr || in == nullptr || out == nullptr) return;
    const bool inPlace = in == out;
    const fftwf_plan full = PlanFor(*plan, dir, inPlace, false);
    const fftwf_plan last = PlanFor(*plan, dir, inPlace, true);
    if (full == nullptr || last == nullptr) return;
    auto* src = reinterpret_cast<fftwf_complex*>(const_cast<Complex*>(in));
    auto* dst = reinterpret_cast<fftwf_complex*>(out);
    const long long stride = static_cast<long long>(plan->chunk) * plan->n;
    tbb::parallel_for(0, plan->chunks, [&](int c) {
        fftwf_execute_dft(c == plan->chunks - 1 ? last : full, src + c * stride, dst + c * stride);
    });
}

void FftDestroy(FftPlan* plan) {
    if (plan == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(plannerLock);
        for (auto& byDir : plan->plans)
            for (auto& byPlace : byDir)
                for (fftwf_plan& q : byPlace)
                    if (q != nullptr) fftwf_destroy_plan(q);
    }
    delete plan;
}

}  // namespace dev
