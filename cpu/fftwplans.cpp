// Per-thread FFTW plans and buffers, by transform length.
//
// Plans live per thread and are kept between calls: planning the six transforms of a call
// took most of its time, even with the answer already in FFTW's wisdom, and the planner runs
// under one process-wide lock. Executing a plan needs no lock, but its buffers serve one
// caller at a time, so each thread owns its plans together with their buffers. The buffers
// come from fftw_malloc (FFTW's alignment) and the plans are out of place with fixed flags, so
// every thread poses FFTW the same problem for a kind and length and gets the algorithm of the
// first plan from FFTW's wisdom: the same bits on every thread and in every call. A thread's
// transforms are released when it ends; the C runtime keeps the library loaded until then.
#include "fftwplans.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace kestrum {
namespace {

// FFTW's planner, and plan destruction (which releases tables that plans share), may be used
// by one thread at a time.
std::mutex planner;

template <typename T>
T* Allocate(int count) {
    return static_cast<T*>(fftw_malloc(sizeof(T) * size_t(count)));
}

void DestroyPlans(fftw_plan forward, fftw_plan backward) {
    std::lock_guard lock(planner);
    if (forward) fftw_destroy_plan(forward);
    if (backward) fftw_destroy_plan(backward);
}

// Destroys the plans, then frees the buffers; any of them may be null.
struct Release {
    void operator()(RealTransforms* t) const {
        DestroyPlans(t->forward, t->backward);
        fftw_free(t->spectrum);
        fftw_free(t->real);
        delete t;
    }
    void operator()(ComplexTransforms* t) const {
        DestroyPlans(t->forward, t->backward);
        fftw_free(t->b);
        fftw_free(t->a);
        delete t;
    }
};

template <typename T>
using Owned = std::unique_ptr<T, Release>;

// Measuring overwrites the buffers, which are filled only by the callers, after planning.
Owned<RealTransforms> PlanReal(int n) {
    Owned<RealTransforms> t(
        new RealTransforms{Allocate<double>(n), Allocate<fftw_complex>(n / 2 + 1), {}, {}});
    if (!t->real || !t->spectrum) return nullptr;
    {
        std::lock_guard lock(planner);
        t->forward = fftw_plan_dft_r2c_1d(n, t->real, t->spectrum, FFTW_MEASURE);
        t->backward = fftw_plan_dft_c2r_1d(n, t->spectrum, t->real, FFTW_MEASURE);
    }
    if (!t->forward || !t->backward) return nullptr;
    return t;
}

Owned<ComplexTransforms> PlanComplex(int n) {
    Owned<ComplexTransforms> t(
        new ComplexTransforms{Allocate<fftw_complex>(n), Allocate<fftw_complex>(n), {}, {}});
    if (!t->a || !t->b) return nullptr;
    {
        std::lock_guard lock(planner);
        t->forward = fftw_plan_dft_1d(n, t->a, t->b, FFTW_FORWARD, FFTW_ESTIMATE);
        t->backward = fftw_plan_dft_1d(n, t->b, t->a, FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    if (!t->forward || !t->backward) return nullptr;
    return t;
}

// The transforms of n points in `kept`, planned and kept on the first request for n.
template <typename T>
const T* Find(std::map<int, Owned<T>>& kept, int n, Owned<T> (*plan)(int)) {
    const auto found = kept.find(n);
    if (found != kept.end()) return found->second.get();
    Owned<T> t = plan(n);
    if (!t) return nullptr;
    return kept.emplace(n, std::move(t)).first->second.get();
}

thread_local std::map<int, Owned<RealTransforms>> realtransforms;
thread_local std::map<int, Owned<ComplexTransforms>> complextransforms;

}  // namespace

const RealTransforms* ThreadRealTransforms(int n) { return Find(realtransforms, n, PlanReal); }

const ComplexTransforms* ThreadComplexTransforms(int n) {
    return Find(complextransforms, n, PlanComplex);
}

}  // namespace kestrum
