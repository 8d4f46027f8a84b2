// The device layer: the one interface through which the call frame and the kernels reach a
// data-parallel platform. The build chooses one backend: device/cpu runs blocks on worker
// threads over FFTW, device/cuda runs on an NVIDIA GPU over the CUDA runtime and cuFFT. This
// header is host code for both; kernels and the units that launch them include launch.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#if defined(VANDREL_BACKEND_CPU) == defined(VANDREL_BACKEND_CUDA)
#error "the build defines exactly one of VANDREL_BACKEND_CPU and VANDREL_BACKEND_CUDA"
#endif

// Kernel code is host-and-device code in the units of a CUDA build that nvcc compiles, plain
// C++ in its host units and on the CPU backend.
#if defined(VANDREL_BACKEND_CUDA) && defined(__CUDACC__)
#define HOSTDEV __host__ __device__
#elif defined(VANDREL_BACKEND_CUDA) || defined(VANDREL_BACKEND_CPU)
#define HOSTDEV
#endif

namespace dev {

// Complex single-precision element of every complex device buffer, real part first: the
// layout of cuFFT's cufftComplex, which the CUDA backend checks.
struct alignas(8) Complex {
    float x;
    float y;
};

struct Dim3 {
    unsigned x = 1, y = 1, z = 1;
};

// The block of a launch, with the most work items that any launch of its kernel holds: the
// CUDA backend compiles the kernel for blocks of up to Bound items, which leaves a kernel
// launched with small blocks more registers per item, and refuses a launch whose block holds
// more (ErrorBlockAboveBound) where the device would fail it for want of registers. The CPU
// backend takes it as the plain block. A plain Dim3 block stands for the device's limit.
template <unsigned Bound>
struct BoundedBlock : Dim3 {
    static_assert(Bound >= 1 && Bound <= 1024, "a block holds 1 to 1024 work items");
};

// The device's limits of a block that every launch is checked against: work items, and the
// extent along z.
constexpr unsigned kMaxBlockItems = 1024, kMaxBlockZ = 64;

// The most work items a block may hold for a kernel bounded to `bound` items: the bound on
// the CUDA backend, which refuses a larger block, the device's limit on the CPU backend.
constexpr unsigned BlockItemsWithin([[maybe_unused]] unsigned bound) {
#if defined(VANDREL_BACKEND_CUDA)
    return bound;
#else
    return kMaxBlockItems;
#endif
}

// The work-item context a kernel receives instead of built-in indices. scratch is the
// block's own scratch of a phased launch (shared memory on CUDA), shared by the block's items
// and uninitialised when the launch starts; null when the launch asked for none.
struct Item {
    Dim3 blockIdx, threadIdx, blockDim, gridDim;
    void* scratch = nullptr;
};

// The most scratch a phased launch may ask for per block: the shared memory a CUDA block gets
// without asking the device for more. A launch that asks for more is refused as invalid value.
constexpr std::size_t kMaxScratchBytes = 48 * 1024;

HOSTDEV inline unsigned GlobalX(const Item& it) { return it.blockIdx.x * it.blockDim.x + it.threadIdx.x; }
HOSTDEV inline unsigned GlobalY(const Item& it) { return it.blockIdx.y * it.blockDim.y + it.threadIdx.y; }
HOSTDEV inline unsigned GlobalZ(const Item& it) { return it.blockIdx.z * it.blockDim.z + it.threadIdx.z; }
// Work items of the whole launch along x: the stride of grid-stride loops.
HOSTDEV inline unsigned TotalX(const Item& it) { return it.blockDim.x * it.gridDim.x; }

// A byte flag that several work items of one launch may clear at once, all to the same 0, and
// its read: relaxed atomic accesses on the CPU, where items run on threads; plain ones on CUDA,
// whose byte stores are single transactions.
#if defined(VANDREL_BACKEND_CPU)
inline bool FlagSet(const unsigned char* flag) {
    return std::atomic_ref<unsigned char>(*const_cast<unsigned char*>(flag)).load(std::memory_order_relaxed) != 0;
}
inline void ClearFlag(unsigned char* flag) {
    std::atomic_ref<unsigned char>(*flag).store(0, std::memory_order_relaxed);
}
#else
HOSTDEV inline bool FlagSet(const unsigned char* flag) { return *flag != 0; }
HOSTDEV inline void ClearFlag(unsigned char* flag) { *flag = 0; }
#endif

// Error codes are those of the CUDA runtime: the CUDA backend passes the runtime's codes
// through, the CPU backend uses the runtime's codes and texts for the errors it can raise.
// From kLayerErrors on, apart from the runtime's codes, are the layer's own, with their texts
// in errortexts.h: a launch above its kernel's bound, and failed transforms, kTransformErrors
// plus the result code of the CUDA backend's transform library (cuFFT).
constexpr int kLayerErrors = 100000;
constexpr int kTransformErrors = kLayerErrors + 1000;
enum Error : int {
    Success = 0,
    ErrorInvalidValue = 1,
    ErrorMemoryAllocation = 2,
    ErrorInvalidConfiguration = 9,
    ErrorInvalidDeviceFunction = 98,
    ErrorLaunchOutOfResources = 701,
    ErrorLaunchFailure = 719,
    // A block of more work items than its kernel was compiled for (BoundedBlock).
    ErrorBlockAboveBound = kLayerErrors + 1,
    // The transform library's CUFFT_EXEC_FAILED: a transform that did not run to its end.
    ErrorTransformExecution = kTransformErrors + 6,
};

// The last error of the calling host thread; the query resets it to Success.
Error GetLastError();
// The same error, left in place.
Error PeekLastError();
const char* GetErrorString(Error e);
// Records e as the calling thread's last error: an error the layer finds itself.
void SetLastError(Error e);

Error Malloc(void** ptr, std::size_t bytes);
Error Free(void* ptr);
Error CopyToDevice(void* dst, const void* src, std::size_t bytes);
Error CopyToHost(void* dst, const void* src, std::size_t bytes);

// Kernel input from `height` rows of `width` bytes of a host block whose rows lie `pitch`
// bytes apart: the device address the kernels read them at. The CPU backend reads packed rows
// where they lie; otherwise the rows are copied, packed, into staging, width x height bytes
// of device memory that the caller holds. NeedsStaging tells which.
bool NeedsStaging(std::size_t pitch, std::size_t width);
Error StageRows(const void* host, std::size_t pitch, std::size_t width, std::size_t height,
                void* staging, const void** device);

// Typed allocation of count elements; an overflowing size is an allocation failure.
template <class T>
Error Alloc(T** ptr, std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) {
        *ptr = nullptr;
        SetLastError(ErrorMemoryAllocation);
        return ErrorMemoryAllocation;
    }
    void* p = nullptr;
    const Error e = Malloc(&p, count * sizeof(T));
    *ptr = static_cast<T*>(p);
    return e;
}

// maxThreadsPerBlock of device 0 (1024 on the CPU backend), asked of the device once; a
// failed query leaves *threads as it is and becomes the last error.
Error MaxThreadsPerBlock(int* threads);

// Streams: the order of a host thread's device work. The copies, launches and transforms of
// a thread go, in order, to its current stream: the default stream unless a StreamScope names
// one. On the CUDA backend a stream does not wait for the work of other streams, so that two
// sessions on two host threads overlap one's copies with the other's kernels, and it stages
// frames through pinned host buffers of its own, copied while the next part is packed. The
// CPU backend runs all work on the calling thread in order, whatever the stream.
struct Stream;
// A new stream, or null when it cannot be made, which becomes the last error.
Stream* StreamCreate();
// Waits for the stream's work and frees it; a null stream does nothing.
void StreamDestroy(Stream* stream);

struct DestroyStream {
    void operator()(Stream* s) const { StreamDestroy(s); }
};
using StreamPtr = std::unique_ptr<Stream, DestroyStream>;

// Makes stream (null: the default stream) the calling thread's current one, and returns the
// one it replaces.
Stream* SetCurrentStream(Stream* stream);

// The stream current on the calling thread for the scope's life.
class StreamScope {
public:
    explicit StreamScope(Stream* stream) : previous_(SetCurrentStream(stream)) {}
    ~StreamScope() { SetCurrentStream(previous_); }
    StreamScope(const StreamScope&) = delete;
    StreamScope& operator=(const StreamScope&) = delete;

private:
    Stream* previous_;
};

// Batched one-dimensional complex-to-complex transforms of length n and batch b over
// contiguous sequences, unnormalised: forward e^(-2 pi i kn/n), inverse e^(+2 pi i kn/n).
struct FftPlan;
enum FftDirection : int { FftForward = -1, FftInverse = 1 };
// A plan that cannot be made is null and becomes the last error: out of memory where memory
// ran out, otherwise the transform library's own failure. A transform that fails becomes the
// last error (ErrorTransformExecution, or the library's own failure) and leaves `out`
// unspecified, as a failed kernel would. Executing or destroying a null plan does nothing.
FftPlan* FftPlanC2C(int n, int batch);
void FftExecC2C(FftPlan* plan, const Complex* in, Complex* out, FftDirection dir);
void FftDestroy(FftPlan* plan);

// The owner that destroys a plan on every path.
struct DestroyPlan {
    void operator()(FftPlan* p) const { FftDestroy(p); }
};
using FftPlanPtr = std::unique_ptr<FftPlan, DestroyPlan>;

// Which work items of a launch belong to pair p = image x numofbeads + bead.
struct PairMap {
    enum Kind {
        // The pair grid: image GlobalX, bead GlobalY; one item per pair.
        Items,
        // A grid along x of `per` elements per pair, pair p's at GlobalX p x per onwards.
        Elements,
        // Blocks of blockDim.y images x blockDim.z beads along x, images fastest, with the
        // lanes of a pair along x: items (x, image % blockDim.y, bead % blockDim.z) of its
        // block. A pair's lanes share no block scratch with another pair's.
        Lanes,
    };
    Kind kind;
    long long per;  // elements per pair
    int numofimages, numofbeads;
};

inline PairMap PairItems(int numofimages, int numofbeads) { return {PairMap::Items, 1, numofimages, numofbeads}; }
inline PairMap PairElements(long long per) { return {PairMap::Elements, per, 0, 0}; }
inline PairMap PairLanes(int numofimages, int numofbeads) { return {PairMap::Lanes, 1, numofimages, numofbeads}; }

// Pair passes: a fixed sequence of launches and transforms of which every step touches each
// image-bead pair's data only through the work items and sequences of that pair (launches
// through LaunchOver and LaunchPhasedOver, launch.h; transforms of a whole number k of
// sequences per pair, pair p's sequences p x k to p x k + k - 1). body runs the sequence;
// PairPass(pairs, body) runs it for every one of `pairs` pairs. The CPU backend first runs body
// once on the calling thread to check every step, as the steps' own calls would, then runs it
// for ranges of the pairs on its worker threads, each range through every step with no wait
// between steps; a step refused by the check runs for no range. A pass of a single pair runs
// on the calling thread alone, each step checked and run in turn for that pair's work items.
// The CUDA backend runs body once over all pairs, step after step on the stream. The steps may
// not read on the host what earlier steps wrote.
void PairPass(long long pairs, void (*body)(void* ctx), void* ctx);

template <class Body>
void PairPass(long long pairs, Body&& body) {
    using B = std::remove_reference_t<Body>;
    PairPass(pairs, [](void* c) { (*static_cast<B*>(c))(); }, &body);
}

// The operations that can fail.
enum class Operation { Allocation, Copy, Launch, Plan, Transform };

#if defined(TRACKER_FAULT_INJECTION)
// Test builds of the CPU backend only: the n-th operation of a kind on the calling thread,
// counted from this call, fails as the CUDA backend would fail it (allocations and plans as
// out of memory, copies as an unspecified launch failure, launches as too many resources
// requested, transform executions as ErrorTransformExecution, before they write anything);
// n = 0 disarms. Operations counts those of a kind since the thread began.
void InjectFault(Operation op, long long n);
long long Operations(Operation op);
// Device allocations of every thread not yet freed.
long long LiveAllocations();
#endif

}  // namespace dev
