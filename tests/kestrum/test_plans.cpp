// Kestrum's FFTW plans, kept per thread and per length: planned once on each thread for each
// cross, the same algorithms and bits as plans made afresh, and buffers or plans that cannot
// be obtained giving the unmeasured result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "beads.h"
#include "fftwcalls.h"
#include "fftwplans.h"

using namespace kestrumtest;
using fftwcalls::Entry;

namespace {

// A bead at slice 5.3 of a stack for the given cross, its tables and its input record.
struct BeadCase {
    TableShape shape;
    synth::KestrumTableBlocks tables;
    HostBlock image;
    XYZTrackInData in;

    explicit BeadCase(int cross) {
        shape.cross = cross;
        tables = BuildTables(shape);
        image = SliceImage(shape, 5.3);
        in = TrackInput(image, tables, shape.x, shape.y, shape);
    }
};

bool operator==(const TrackResult& a, const TrackResult& b) {
    return a.index == b.index && a.x == b.x && a.y == b.y && a.z == b.z;
}

int Plans() {
    return fftwcalls::Count(Entry::PlanRealToComplex) +
           fftwcalls::Count(Entry::PlanComplexToReal) + fftwcalls::Count(Entry::PlanComplex);
}

template <typename F>
void OnNewThread(F f) {
    std::thread(f).join();
}

std::string PlanText(fftw_plan p) {
    char* s = fftw_sprint_plan(p);
    std::string text(s);
    std::free(s);
    return text;
}

template <typename T>
T* Fresh(int count) {
    return static_cast<T*>(fftw_malloc(sizeof(T) * size_t(count)));
}

void Fill(double* v, int count, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < count; ++i) v[i] = u(rng);
}

}  // namespace

// Each thread plans four transforms on its first call with a cross and none after; a later
// call gives the bits of the first one, also after calls with another cross in between.
TEST(ThreadPlans, EachThreadPlansACrossOnceAndKeepsItsResults) {
    BeadCase small(32), large(64);
    TrackResult first{}, again{}, other{};
    int planned[4] = {};
    OnNewThread([&] {
        int before = Plans();
        first = Track(small.in);
        planned[0] = Plans() - before;
        before = Plans();
        Track(small.in);
        Track(large.in);
        planned[1] = Plans() - before;
        before = Plans();
        Track(large.in);
        again = Track(small.in);
        planned[2] = Plans() - before;
    });
    OnNewThread([&] {
        const int before = Plans();
        other = Track(small.in);
        planned[3] = Plans() - before;
    });
    EXPECT_EQ(planned[0], 4);  // real forward and backward, complex forward and backward
    EXPECT_EQ(planned[1], 4);  // only the new cross
    EXPECT_EQ(planned[2], 0);
    EXPECT_EQ(planned[3], 4);  // a new thread plans for itself
    EXPECT_GE(first.index, 0);
    EXPECT_TRUE(again == first);
    EXPECT_TRUE(other == first);
}

// FFTW solves the problems of the kept plans as it solves those of fresh plans on fresh
// fftw_malloc buffers with the same flags: the same algorithms, the same output bits.
TEST(ThreadPlans, KeptRealTransformsMatchFreshPlansBitForBit) {
    std::mt19937_64 rng(5);
    for (int n : {31, 32, 33, 64, 128}) {
        const kestrum::RealTransforms* t = kestrum::ThreadRealTransforms(n);
        ASSERT_NE(t, nullptr) << n;
        double* real = Fresh<double>(n);
        fftw_complex* spectrum = Fresh<fftw_complex>(n / 2 + 1);
        const fftw_plan forward = fftw_plan_dft_r2c_1d(n, real, spectrum, FFTW_MEASURE);
        const fftw_plan backward = fftw_plan_dft_c2r_1d(n, spectrum, real, FFTW_MEASURE);
        EXPECT_EQ(PlanText(t->forward), PlanText(forward)) << n;
        EXPECT_EQ(PlanText(t->backward), PlanText(backward)) << n;
        Fill(real, n, rng);
        std::copy(real, real + n, t->real);
        fftw_execute(forward);
        fftw_execute(t->forward);
        EXPECT_EQ(std::memcmp(spectrum, t->spectrum, sizeof(fftw_complex) * (n / 2 + 1)), 0) << n;
        fftw_execute(backward);
        fftw_execute(t->backward);
        EXPECT_EQ(std::memcmp(real, t->real, sizeof(double) * n), 0) << n;
        fftw_destroy_plan(forward);
        fftw_destroy_plan(backward);
        fftw_free(spectrum);
        fftw_free(real);
    }
}

TEST(ThreadPlans, KeptComplexTransformsMatchFreshPlansBitForBit) {
    std::mt19937_64 rng(6);
    for (int n : {30, 31, 32, 63, 127}) {
        const kestrum::ComplexTransforms* t = kestrum::ThreadComplexTransforms(n);
        ASSERT_NE(t, nullptr) << n;
        fftw_complex* a = Fresh<fftw_complex>(n);
        fftw_complex* b = Fresh<fftw_complex>(n);
        const fftw_plan forward = fftw_plan_dft_1d(n, a, b, FFTW_FORWARD, FFTW_ESTIMATE);
        const fftw_plan backward = fftw_plan_dft_1d(n, b, a, FFTW_BACKWARD, FFTW_ESTIMATE);
        EXPECT_EQ(PlanText(t->forward), PlanText(forward)) << n;
        EXPECT_EQ(PlanText(t->backward), PlanText(backward)) << n;
        Fill(&a[0][0], 2 * n, rng);
        std::copy(&a[0][0], &a[0][0] + 2 * n, &t->a[0][0]);
        fftw_execute(forward);
        fftw_execute(t->forward);
        EXPECT_EQ(std::memcmp(b, t->b, sizeof(fftw_complex) * n), 0) << n;
        fftw_execute(backward);
        fftw_execute(t->backward);
        EXPECT_EQ(std::memcmp(a, t->a, sizeof(fftw_complex) * n), 0) << n;
        fftw_destroy_plan(forward);
        fftw_destroy_plan(backward);
        fftw_free(b);
        fftw_free(a);
    }
}

// A refused buffer or plan on a thread's first call gives the unmeasured result, frees what
// was obtained, and keeps nothing: the next call plans again and measures the bead.
TEST(ThreadPlans, RefusedBuffersOrPlansGiveTheUnmeasuredResult) {
    struct Case {
        const char* what;
        Entry entry;
        int pass;      // requests of the entry that succeed before the refusal
        bool lateral;  // the refused request is one of Calibration's too
    };
    const Case cases[] = {
        {"real buffer", Entry::Malloc, 0, true},
        {"spectrum", Entry::Malloc, 1, true},
        {"complex buffer a", Entry::Malloc, 2, false},
        {"complex buffer b", Entry::Malloc, 3, false},
        {"real forward plan", Entry::PlanRealToComplex, 0, true},
        {"real backward plan", Entry::PlanComplexToReal, 0, true},
        {"complex forward plan", Entry::PlanComplex, 0, false},
        {"complex backward plan", Entry::PlanComplex, 1, false},
    };
    BeadCase bead(32);
    const TrackResult measured = Track(bead.in);
    const int r = bead.shape.cross / 2;
    for (const Case& c : cases) {
        OnNewThread([&] {
            fftwcalls::Refuse(c.entry, c.pass);
            const TrackResult refused = Track(bead.in);
            HostBlock profile = MakeBlock<double>({r}, std::vector<double>(size_t(r)));
            double x, y;
            Calibration(bead.in.x, bead.in.y, bead.shape.cross, bead.shape.thickness,
                        bead.in.image, &x, &y, Handle<Array1d>(profile));
            fftwcalls::PassAll();
            EXPECT_EQ(refused.index, -1) << c.what;
            EXPECT_TRUE(std::isnan(refused.x) && std::isnan(refused.y) && std::isnan(refused.z))
                << c.what;
            EXPECT_EQ(std::isnan(x) && std::isnan(y) && std::isnan(ProfileOf(profile, r)[0]),
                      c.lateral)
                << c.what;
            EXPECT_TRUE(Track(bead.in) == measured) << c.what;
        });
    }
}
