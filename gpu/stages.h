// The stages of a measurement on the device, each owning its buffers and transform plans:
// what every stage shares, one lateral stage per method, the radial profiles, and the axial
// and status stages. Their bodies are in phases.cpp, the unit that launches the kernels; host
// code sees them through this header.
#pragma once

#include <cstdint>
#include <memory>

#include "devicearray.h"
#include "frame.h"
#include "pixeltype.h"
#include "tables.h"
#include "vandrelsession.h"

// How X and Y are measured, numbered as vandrelsession.h numbers the methods.
enum class LateralMethod : int32_t {
    CrossArm = VANDREL_LATERAL_CROSSARM,
    Quadrant = VANDREL_LATERAL_QUADRANT,
};

// Every lateral method with its name: the one list that names and checks them.
struct LateralMethodName {
    LateralMethod method;
    const char* name;
};
inline constexpr LateralMethodName kLateralMethods[] = {
    {LateralMethod::CrossArm, "crossarm"},
    {LateralMethod::Quadrant, "quadrant"},
};
static_assert(sizeof kLateralMethods / sizeof kLateralMethods[0] == VANDREL_LATERAL_COUNT);

// What every stage reads or writes: the frame's pixels, the rough positions and statuses, and
// X and Y of every pair.
struct FrameBuffers {
    const void* image = nullptr;        // where the kernels read the pixels
    DeviceArray<unsigned char> frames;  // the device copy of the pixels, where the backend needs one
    DeviceArray<unsigned char> beadstatus;
    DeviceArray<int> x, y;
    DeviceArray<int> pairx, pairy;  // rough positions of every pair, for a plan that refines them
    // Where the lateral stage starts: each bead's x and y (roughstride 0), or each pair's
    // roughx and roughy (roughstride nb), which a host gives a call for a second try.
    DeviceArray<int> roughx, roughy;
    int roughstride = 0;
    DeviceArray<float> xout, yout;
};

// The cross-arm passes a refining plan makes after the first, each from the previous pass's
// results rounded. A pass from a rough position within about a pixel of the bead lands within
// a fraction of a pixel of it; a second pass catches the pairs whose first refined start was
// still too far off. A fixed count keeps the results the same whatever the pairs do.
constexpr int kRefinePasses = 2;

// Each stage allocates its buffers for the frame's pairs and uploads its constant weights
// (false when an allocation or a copy failed), makes the transforms of a call's shape (false
// when one could not be made), and runs: a fixed sequence of kernel launches and transforms
// on the default stream, whose failure is the thread's last error.

// A lateral method: X and Y of every pair into the shared xout and yout. Its cross-arm part
// starts from each bead's rough position and makes `refines` further passes, each from every
// pair's previous result, rounded, in pairx and pairy; it is allocated for runs that refine or
// for runs that do not.
class LateralStage {
public:
    virtual ~LateralStage() = default;
    virtual bool Allocate(const Frame& f, bool refines) = 0;
    virtual bool Plan(const Frame& f) = 0;
    virtual void Run(const Frame& f, FrameBuffers& d, int refines) = 0;
};

// The radial profile of every pair around its X and Y, band-passed by its bead's weights.
class RadialStage {
public:
    virtual ~RadialStage() = default;
    bool Allocate(const Frame& f);
    bool Plan(const Frame& f);
    virtual void Run(const Frame& f, FrameBuffers& d, const PackedTables& t) = 0;
    // The filtered profiles, cross - 1 complex elements per pair.
    const dev::Complex* Profiles() const { return profiles_.get(); }

protected:
    DeviceArray<float> scratch_;  // of the two radial-profile kernels
    DeviceArray<dev::Complex> profiles_;
    dev::FftPlanPtr plan_;
};

// Z of every pair from its filtered profile and its bead's tables, and on request how well
// the profile matches the tables there.
class AxialStage {
public:
    bool Allocate(const Frame& f, bool match);
    void Run(const Frame& f, FrameBuffers& d, const RadialStage& radial, const PackedTables& t);
    void Match(const Frame& f, FrameBuffers& d, const RadialStage& radial, const PackedTables& t);
    const float* Z() const { return zout_.get(); }
    const float* Matches() const { return match_.get(); }

private:
    DeviceArray<float> zout_, match_;
};

// The bead check over every image: a bead whose X, Y or Z leaves its range in any image loses
// its status.
void CheckBeads(const Frame& f, FrameBuffers& d, const AxialStage& axial, const PackedTables& t);

// The stages that read the pixels, for the method and the pixel type of a plan: the one place
// that chooses a lateral method, and the one that dispatches pixel types.
struct PixelStages {
    std::unique_ptr<LateralStage> lateral;
    std::unique_ptr<RadialStage> radial;
};
PixelStages MakePixelStages(LateralMethod method, PixelType pixels);
