// The program's own fftw_malloc and 1-D planners: counted, passed on to FFTW's through
// dlsym(RTLD_NEXT), or refused on demand. Being defined here, they take the place of FFTW's
// for every object linked into the program, the Kestrum internals among them.
#include "fftwcalls.h"

#include <dlfcn.h>
#include <fftw3.h>

#include <atomic>

namespace fftwcalls {
namespace {

struct Gate {
    std::atomic<int> count{0};
    std::atomic<int> refuseafter{-1};  // requests that still pass; below 0: all pass

    // Counts a request; false when it is to be refused.
    bool Pass() {
        const int n = count.fetch_add(1);
        const int limit = refuseafter.load();
        return limit < 0 || n < limit;
    }
};

Gate gates[4];

Gate& GateOf(Entry entry) { return gates[int(entry)]; }

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

int Count(Entry entry) { return GateOf(entry).count.load(); }

void Refuse(Entry entry, int pass) {
    Gate& g = GateOf(entry);
    g.refuseafter = g.count.load() + pass;
}

void PassAll() {
    for (Gate& g : gates) g.refuseafter = -1;
}

}  // namespace fftwcalls

using fftwcalls::Entry;
using fftwcalls::GateOf;

void* fftw_malloc(size_t n) {
    static const auto next = fftwcalls::Next<void* (*)(size_t)>("fftw_malloc");
    return GateOf(Entry::Malloc).Pass() ? next(n) : nullptr;
}

fftw_plan fftw_plan_dft_r2c_1d(int n, double* in, fftw_complex* out, unsigned flags) {
    static const auto next = fftwcalls::Next<decltype(&fftw_plan_dft_r2c_1d)>(
        "fftw_plan_dft_r2c_1d");
    return GateOf(Entry::PlanRealToComplex).Pass() ? next(n, in, out, flags) : nullptr;
}

fftw_plan fftw_plan_dft_c2r_1d(int n, fftw_complex* in, double* out, unsigned flags) {
    static const auto next = fftwcalls::Next<decltype(&fftw_plan_dft_c2r_1d)>(
        "fftw_plan_dft_c2r_1d");
    return GateOf(Entry::PlanComplexToReal).Pass() ? next(n, in, out, flags) : nullptr;
}

fftw_plan fftw_plan_dft_1d(int n, fftw_complex* in, fftw_complex* out, int sign, unsigned flags) {
    static const auto next = fftwcalls::Next<decltype(&fftw_plan_dft_1d)>("fftw_plan_dft_1d");
    return GateOf(Entry::PlanComplex).Pass() ? next(n, in, out, sign, flags) : nullptr;
}
