// The Cramér–Rao bound of the bead model: it falls as the square root of the photon count,
// is the same for X and Y where the bead sits symmetrically, does not depend on the
// derivative step, grows when fewer pixels see the bead, and is refused where it does not
// exist.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "beadmodel.h"
#include "cramerrao.h"

namespace {

synth::BeadParams WithPhotons(double photons) {
    synth::BeadParams p;
    p.photons = photons;
    return p;
}

TEST(CramerRaoBound, FallsAsTheSquareRootOfThePhotonsAndIsTheSameForXAndY) {
    const synth::Bead bead{32.0, 32.0, 8.0};
    const synth::PositionBound a = synth::CramerRaoBound(WithPhotons(1000), 64, 64, bead);
    const synth::PositionBound b = synth::CramerRaoBound(WithPhotons(10000), 64, 64, bead);
    EXPECT_NEAR(a.x / b.x, std::sqrt(10.0), 1e-9);
    EXPECT_NEAR(a.z / b.z, std::sqrt(10.0), 1e-9);
    EXPECT_NEAR(a.x, a.y, 1e-9 * a.x);
    EXPECT_GT(a.x, 0.0);
    EXPECT_GT(a.z, 0.0);
}

TEST(CramerRaoBound, DoesNotDependOnTheStepAndGrowsInASmallerWindow) {
    const synth::BeadParams p = WithPhotons(1000);
    const synth::PositionBound fine = synth::CramerRaoBound(p, 64, 64, {32.3, 31.8, 8.0}, 1e-4);
    const synth::PositionBound coarse = synth::CramerRaoBound(p, 64, 64, {32.3, 31.8, 8.0}, 1e-2);
    EXPECT_NEAR(fine.x, coarse.x, 1e-3 * fine.x);
    EXPECT_NEAR(fine.y, coarse.y, 1e-3 * fine.y);
    EXPECT_NEAR(fine.z, coarse.z, 1e-3 * fine.z);
    const synth::PositionBound small = synth::CramerRaoBound(p, 32, 32, {16.3, 15.8, 8.0});
    EXPECT_GT(small.x, 1.2 * fine.x);
    EXPECT_GT(small.z, 1.2 * fine.z);
}

TEST(CramerRaoBound, IsRefusedWithoutShotNoiseOrInformation) {
    EXPECT_THROW(synth::CramerRaoBound(WithPhotons(0), 64, 64, {32, 32, 8}), std::invalid_argument);
    EXPECT_THROW(synth::CramerRaoBound(WithPhotons(1000), 64, 64, {32, 32, 8}, 0.0), std::invalid_argument);
    // A bead without rings or core leaves every pixel at the background wherever it is.
    synth::BeadParams flat = WithPhotons(1000);
    flat.contrast = flat.coredepth = 0;
    EXPECT_THROW(synth::CramerRaoBound(flat, 64, 64, {32, 32, 8}), std::runtime_error);
}

}  // namespace
