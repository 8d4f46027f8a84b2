// The CPU backend's registry of the twenty kernels, those that read the image once for each
// pixel type, filled when the library loads and emptied when it unloads, as the CUDA runtime
// registers a CUDA build's kernels itself.
#include <cstdint>

#include "avgxcrossandprep.h"
#include "avgycrossandprep.h"
#include "calculateradialprofile1.h"
#include "calculateradialprofile2.h"
#include "checkbead.h"
#include "finddelta.h"
#include "locatepeak.h"
#include "fitprepandphase.h"
#include "out.h"
#include "pairrough.h"
#include "pixeltype.h"
#include "profilematch.h"
#include "prepradprofile.h"
#include "quadrantbins.h"
#include "quadrantprofiles.h"
#include "quadrantshift.h"
#include "removediscretization.h"
#include "rotate.h"
#include "squarevector.h"

namespace {

// Every kernel with its name, a kernel that reads the image once for each pixel type the
// kernels read; a two-phase kernel under its first phase.
template <class Visit>
void ForEachKernel(Visit visit) {
    const auto kernel = [&](auto* k, const char* name) { visit(reinterpret_cast<const void*>(k), name); };
    ForEachPixelKind([&](auto kind) {
        using Pixel = typename decltype(kind)::pixel;
        kernel(AvgXCrossAndPrep<Pixel>, "AvgXCrossAndPrep");
        kernel(AvgYCrossAndPrep<Pixel>, "AvgYCrossAndPrep");
        kernel(CalculateRadialProfile1Accumulate<Pixel>, "CalculateRadialProfile1");
        kernel(QuadrantBinsAccumulate<Pixel>, "QuadrantBins");
    });
    kernel(SquareVector, "SquareVector");
    kernel(Rotate, "Rotate");
    kernel(FindDelta, "FindDelta");
    kernel(LocatePeak, "LocatePeak");
    kernel(Out, "Out");
    kernel(PairRough, "PairRough");
    kernel(OriginalFit, "OriginalFit");
    kernel(PhaseTrick, "PhaseTrick");
    kernel(FitFix, "FitFix");
    kernel(CalculateRadialProfile2, "CalculateRadialProfile2");
    kernel(CosBandPass, "CosBandPass");
    kernel(FitPrepandPhase, "FitPrepandPhase");
    kernel(ProfileMatch, "ProfileMatch");
    kernel(CheckBead, "CheckBead");
    kernel(QuadrantProfiles, "QuadrantProfiles");
    kernel(QuadrantShift, "QuadrantShift");
}

__attribute__((constructor)) void RegisterKernels() {
    ForEachKernel([](const void* k, const char* name) { dev::RegisterKernel(k, name); });
}

__attribute__((destructor)) void UnregisterKernels() {
    ForEachKernel([](const void* k, const char*) { dev::UnregisterKernel(k); });
}

}  // namespace
