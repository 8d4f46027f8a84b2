// Batched complex transforms of the CPU backend over FFTW single precision. A batch is split
// into chunks of a size that stays in the cache, and a small batch into chunks enough to share
// it among the workers, run in parallel through FFTW's new-array execute, which is
// thread-safe; planning and plan destruction are serialised by one lock, and plans are kept
// for later calls. FFTW gives a sequence the same bits in every batch of two or more (its
// batch of one takes other codelets), so no chunk but a whole batch of one holds a single
// sequence, and the split depends on the length and the batch only.
#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "faults.h"
#include "launch.h"

namespace dev {

struct FftPlan {
    int n = 0, batch = 0;
    int chunk = 0;   // transforms per chunk
    int chunks = 0;  // number of chunks; the last may be shorter, or one longer
    // [direction][in place][0: full chunk, 1: a last chunk of another size], filled under the
    // planner's lock and read without it once filled
    std::atomic<fftwf_plan> plans[2][2][2] = {};
    // The same for the ranges of a pair pass over passPairs pairs in ranges of passSize pairs
    // ([..][0]) and passSize + 1 ([..][1]) (launch.h's PassChunks).
    long long passPairs = 0, passSize = 0;
    fftwf_plan passPlans[2][2][2] = {};
};

namespace {

// Complex elements of one chunk: at most 256 KiB, well inside a core's cache, and at least
// 4 KiB, worth a worker's start; and chunks a batch of fewer elements is split into.
constexpr long long kChunkElements = 32768, kMinChunkElements = 512, kSmallBatchChunks = 16;

std::mutex plannerLock;

// FFTW plans outlive the FftPlan that made them: a later plan of the same length, chunk size,
// direction and placement reuses one, so that calls do not pay for planning again. Plans in
// use are counted; at most kIdlePlans unused ones are kept, the oldest dropped first, and
// those left go when the library unloads. Guarded by plannerLock.
struct SharedPlan {
    int n, howmany;
    bool forward, inPlace;
    fftwf_plan plan;
    int users;
};
constexpr std::size_t kIdlePlans = 32;

struct PlanStore {
    std::vector<SharedPlan> plans;
    ~PlanStore() {
        for (const SharedPlan& s : plans) fftwf_destroy_plan(s.plan);
    }
};
PlanStore store;

fftwf_plan MakePlan(int n, int howmany, bool forward, bool inPlace) {
    const std::size_t count = static_cast<std::size_t>(n) * howmany;
    auto* a = fftwf_alloc_complex(count);
    auto* b = inPlace ? a : fftwf_alloc_complex(count);
    fftwf_plan plan = nullptr;
    if (a != nullptr && b != nullptr) {
        int len[1] = {n};
        plan = fftwf_plan_many_dft(1, len, howmany, a, nullptr, 1, n, b, nullptr, 1, n,
                                   forward ? FFTW_FORWARD : FFTW_BACKWARD,
                                   FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    if (!inPlace) fftwf_free(b);
    fftwf_free(a);
    return plan;
}

void TrimIdle() {
    std::size_t idle = 0;
    for (const SharedPlan& s : store.plans) idle += s.users == 0;
    for (auto it = store.plans.begin(); idle > kIdlePlans && it != store.plans.end();) {
        if (it->users != 0) {
            ++it;
            continue;
        }
        fftwf_destroy_plan(it->plan);
        it = store.plans.erase(it);
        --idle;
    }
}

// Called with plannerLock held.
fftwf_plan Acquire(int n, int howmany, bool forward, bool inPlace) {
    for (SharedPlan& s : store.plans)
        if (s.n == n && s.howmany == howmany && s.forward == forward && s.inPlace == inPlace) {
            ++s.users;
            return s.plan;
        }
    const fftwf_plan plan = MakePlan(n, howmany, forward, inPlace);
    if (plan != nullptr) store.plans.push_back({n, howmany, forward, inPlace, plan, 1});
    return plan;
}

// Called with plannerLock held.
void ReleaseLocked(fftwf_plan plan) {
    for (SharedPlan& s : store.plans)
        if (s.plan == plan) --s.users;
    TrimIdle();
}

void Release(fftwf_plan plan) {
    std::lock_guard<std::mutex> lock(plannerLock);
    ReleaseLocked(plan);
}

int LastChunk(const FftPlan& p) { return p.batch - (p.chunks - 1) * p.chunk; }

// Transforms per chunk, and chunks: a lone sequence left over joins the last full chunk.
void Split(FftPlan& p) {
    const long long fewest = std::max(2ll, kMinChunkElements / p.n), most = std::max(fewest, kChunkElements / p.n);
    const long long share = (p.batch + kSmallBatchChunks - 1) / kSmallBatchChunks;
    p.chunk = static_cast<int>(std::min<long long>(std::clamp(share, fewest, most), p.batch));
    p.chunks = (p.batch + p.chunk - 1) / p.chunk;
    if (p.chunks > 1 && LastChunk(p) == 1) --p.chunks;
}

// The FFTW plan of the full or the last chunk, acquired on first use. Host threads may execute
// one plan at once on different buffers, so an empty slot is filled under the lock; a filled
// one stays as it is until the plan is destroyed.
fftwf_plan PlanFor(FftPlan& p, FftDirection dir, bool inPlace, bool last) {
    const bool forward = dir == FftForward, other = last && LastChunk(p) != p.chunk;
    std::atomic<fftwf_plan>& slot = p.plans[forward ? 0 : 1][inPlace ? 1 : 0][other ? 1 : 0];
    if (const fftwf_plan made = slot.load(std::memory_order_acquire)) return made;
    std::lock_guard<std::mutex> lock(plannerLock);
    if (slot.load(std::memory_order_relaxed) == nullptr)
        slot.store(Acquire(p.n, other ? LastChunk(p) : p.chunk, forward, inPlace), std::memory_order_release);
    return slot.load(std::memory_order_relaxed);
}

// Sequences of each pair in a pass over `pairs` pairs, or 0 when the batch is not a whole
// number of sequences per pair.
long long SequencesPerPair(const FftPlan& p, long long pairs) { return p.batch % pairs == 0 ? p.batch / pairs : 0; }

// The plans of a pass's ranges of both sizes, acquired on the calling thread when it checks the
// pass, so that its ranges find them without taking the lock; false when one cannot be made.
// The batch holds a whole number of sequences per pair.
bool AcquirePassPlans(FftPlan& p, long long pairs, const detail::PassChunks& chunks, FftDirection dir,
                      bool inPlace) {
    const long long per = SequencesPerPair(p, pairs);
    std::lock_guard<std::mutex> lock(plannerLock);
    if (p.passPairs != pairs || p.passSize != chunks.size) {
        for (auto& byDir : p.passPlans)
            for (auto& byPlace : byDir)
                for (fftwf_plan& q : byPlace)
                    if (q != nullptr) {
                        ReleaseLocked(q);
                        q = nullptr;
                    }
        p.passPairs = pairs;
        p.passSize = chunks.size;
    }
    fftwf_plan* slots = p.passPlans[dir == FftForward ? 0 : 1][inPlace ? 1 : 0];
    // The sizes the ranges hold: size unless all are larger, size + 1 if any is.
    const bool used[2] = {chunks.extra < chunks.count, chunks.extra > 0};
    for (int k = 0; k < 2; ++k)
        if (used[k] && slots[k] == nullptr)
            slots[k] = Acquire(p.n, static_cast<int>((chunks.size + k) * per), dir == FftForward, inPlace);
    return (!used[0] || slots[0] != nullptr) && (!used[1] || slots[1] != nullptr);
}

// A transform as a step of a pair pass: checked, which can fail as the whole transform would,
// or run on the sequences of the calling thread's pairs.
void PassTransform(FftPlan& p, const Complex* in, Complex* out, FftDirection dir, detail::PassRun& pass) {
    const bool inPlace = in == out;
    if (pass.mode == detail::PassRun::Check) {
        if (detail::Injected(Operation::Transform)) {
            SetLastError(ErrorTransformExecution);
            pass.Record(false);
            return;
        }
        if (SequencesPerPair(p, pass.pairs) == 0) {
            SetLastError(ErrorInvalidValue);
            pass.Record(false);
            return;
        }
        const bool made = AcquirePassPlans(p, pass.pairs, pass.chunks, dir, inPlace);
        if (!made) SetLastError(ErrorMemoryAllocation);
        pass.Record(made);
        return;
    }
    if (!pass.Next().runs) return;
    const long long per = SequencesPerPair(p, pass.pairs), offset = pass.first * per * p.n;
    const bool larger = pass.last - pass.first > pass.chunks.size;
    const fftwf_plan plan = p.passPlans[dir == FftForward ? 0 : 1][inPlace ? 1 : 0][larger ? 1 : 0];
    fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex*>(const_cast<Complex*>(in)) + offset,
                      reinterpret_cast<fftwf_complex*>(out) + offset);
}

}  // namespace

FftPlan* FftPlanC2C(int n, int batch) {
    if (n <= 0 || batch <= 0) return nullptr;
    auto* p = detail::Injected(Operation::Plan) ? nullptr : new (std::nothrow) FftPlan;
    if (p == nullptr) {
        SetLastError(ErrorMemoryAllocation);
        return nullptr;
    }
    p->n = n;
    p->batch = batch;
    Split(*p);
    return p;
}

void FftExecC2C(FftPlan* plan, const Complex* in, Complex* out, FftDirection dir) {
    detail::PassRun& pass = detail::CurrentPass();
    if (pass.Ranged()) {
        if (plan == nullptr || in == nullptr || out == nullptr) {
            if (pass.mode == detail::PassRun::Check) pass.Record(false);
            if (pass.mode == detail::PassRun::Run) pass.Next();
            return;
        }
        PassTransform(*plan, in, out, dir, pass);
        return;
    }
    if (plan == nullptr || in == nullptr || out == nullptr) return;
    if (detail::Injected(Operation::Transform)) {
        SetLastError(ErrorTransformExecution);
        return;
    }
    const bool inPlace = in == out;
    const fftwf_plan full = PlanFor(*plan, dir, inPlace, false);
    const fftwf_plan last = PlanFor(*plan, dir, inPlace, true);
    if (full == nullptr || last == nullptr) {
        SetLastError(ErrorMemoryAllocation);
        return;
    }
    auto* src = reinterpret_cast<fftwf_complex*>(const_cast<Complex*>(in));
    auto* dst = reinterpret_cast<fftwf_complex*>(out);
    const long long stride = static_cast<long long>(plan->chunk) * plan->n;
    auto run = [&](int c) {
        fftwf_execute_dft(c == plan->chunks - 1 ? last : full, src + c * stride, dst + c * stride);
    };
    if (plan->chunks == 1)
        run(0);
    else
        detail::ForEachIndex(plan->chunks, [](void* r, int c) { (*static_cast<decltype(run)*>(r))(c); }, &run);
}

void FftDestroy(FftPlan* plan) {
    if (plan == nullptr) return;
    for (int d = 0; d < 2; ++d)
        for (int place = 0; place < 2; ++place)
            for (int k = 0; k < 2; ++k)
                for (const fftwf_plan q : {plan->plans[d][place][k].load(), plan->passPlans[d][place][k]})
                    if (q != nullptr) Release(q);
    delete plan;
}

}  // namespace dev
