// The CPU backend's registry of the seventeen kernels, those that read the image once for 8-bit
// and once for 16-bit pixels, filled when the library loads and emptied when it unloads, as
// the CUDA runtime registers a CUDA build's kernels itself.
#include <cstdint>

#include "avgxcrossandprep.h"
#include "avgycrossandprep.h"
#include "calculateradialprofile1.h"
#include "calculateradialprofile2.h"
#include "checkbead.h"
#include "finddelta.h"
#include "fitprepandphase.h"
#include "out.h"
#include "prepradprofile.h"
#include "quadrantbins.h"
#include "quadrantprofiles.h"
#include "quadrantshift.h"
#include "removediscretization.h"
#include "rotate.h"
#include "squarevector.h"

namespace {

struct KernelName {
    const void* kernel;
    const char* name;
};

// A two-phase kernel is registered under its first phase, a kernel that reads the image once
// for each pixel type.
const KernelName kKernels[] = {
    {reinterpret_cast<const void*>(AvgXCrossAndPrep<uint8_t>), "AvgXCrossAndPrep"},
    {reinterpret_cast<const void*>(AvgXCrossAndPrep<uint16_t>), "AvgXCrossAndPrep"},
    {reinterpret_cast<const void*>(AvgYCrossAndPrep<uint8_t>), "AvgYCrossAndPrep"},
    {reinterpret_cast<const void*>(AvgYCrossAndPrep<uint16_t>), "AvgYCrossAndPrep"},
    {reinterpret_cast<const void*>(SquareVector), "SquareVector"},
    {reinterpret_cast<const void*>(Rotate), "Rotate"},
    {reinterpret_cast<const void*>(FindDelta), "FindDelta"},
    {reinterpret_cast<const void*>(Out), "Out"},
    {reinterpret_cast<const void*>(OriginalFit), "OriginalFit"},
    {reinterpret_cast<const void*>(PhaseTrick), "PhaseTrick"},
    {reinterpret_cast<const void*>(FitFix), "FitFix"},
    {reinterpret_cast<const void*>(CalculateRadialProfile1Clear<uint8_t>), "CalculateRadialProfile1"},
    {reinterpret_cast<const void*>(CalculateRadialProfile1Clear<uint16_t>), "CalculateRadialProfile1"},
    {reinterpret_cast<const void*>(CalculateRadialProfile2), "CalculateRadialProfile2"},
    {reinterpret_cast<const void*>(CosBandPass), "CosBandPass"},
    {reinterpret_cast<const void*>(FitPrepandPhase), "FitPrepandPhase"},
    {reinterpret_cast<const void*>(CheckBead), "CheckBead"},
    {reinterpret_cast<const void*>(QuadrantBinsClear<uint8_t>), "QuadrantBins"},
    {reinterpret_cast<const void*>(QuadrantBinsClear<uint16_t>), "QuadrantBins"},
    {reinterpret_cast<const void*>(QuadrantProfiles), "QuadrantProfiles"},
    {reinterpret_cast<const void*>(QuadrantShift), "QuadrantShift"},
};

__attribute__((constructor)) void RegisterKernels() {
    for (const KernelName& k : kKernels) dev::RegisterKernel(k.kernel, k.name);
}

__attribute__((destructor)) void UnregisterKernels() {
    for (const KernelName& k : kKernels) dev::UnregisterKernel(k.kernel);
}

}  // namespace
