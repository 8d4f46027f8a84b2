// The backend library Vandrel was built for, and whether it has a usable device, for hosts
// that report them. Host code.
#include <algorithm>
#include <cstring>
#include <string>

#include "guard.h"
#include "vandrel.h"

extern "C" TRACKER_EXPORT const char* VandrelBackend(void) {
#if defined(VANDREL_BACKEND_CUDA)
    return "cuda";
#else
    return "cpu";
#endif
}

extern "C" TRACKER_EXPORT int32_t VandrelDeviceCheck(char* message, int32_t messagelength) {
    const Outcome o = Guarded([]() -> Outcome {
        // A failed query leaves its error to the guard, which reports the runtime's text.
        int threads = 0;
        const bool ok = dev::MaxThreadsPerBlock(&threads) == dev::Success;
        return {ok ? "No_Errors" : "", ok};
    });
    if (message != nullptr && messagelength > 0) {
        const std::size_t n = std::min<std::size_t>(o.text.size(), messagelength - 1);
        std::memcpy(message, o.text.data(), n);
        message[n] = '\0';
    }
    return o.ok ? 0 : 1;
}
