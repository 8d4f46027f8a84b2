// Errors of the CPU backend: one last error per host thread, with the CUDA runtime's codes and
// texts for the errors the backend shares with it.
#include "errors.h"

#include "../errortexts.h"

namespace dev {

namespace {

thread_local Error lastError = Success;

}  // namespace

namespace detail {

Error Fail(Error e) {
    lastError = e;
    return e;
}

}  // namespace detail

Error GetLastError() {
    const Error e = lastError;
    lastError = Success;
    return e;
}

Error PeekLastError() { return lastError; }

void SetLastError(Error e) { lastError = e; }

const char* GetErrorString(Error e) {
    switch (e) {
        case Success: return "no error";
        case ErrorInvalidValue: return "invalid argument";
        case ErrorMemoryAllocation: return "out of memory";
        case ErrorInvalidConfiguration: return "invalid configuration argument";
        case ErrorInvalidDeviceFunction: return "invalid device function";
        case ErrorLaunchOutOfResources: return "too many resources requested for launch";
        case ErrorLaunchFailure: return "unspecified launch failure";
        case ErrorBlockAboveBound:
        case ErrorTransformExecution: return detail::LayerErrorString(e);
    }
    return "unrecognized error code";
}

}  // namespace dev
