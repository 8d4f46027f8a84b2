// Streams of the CPU backend: every operation runs on the calling thread, in order, so a stream
// only names itself; the current one is kept per host thread, as on the CUDA backend.
#include <new>

#include "errors.h"

namespace dev {

struct Stream {};

namespace {

thread_local Stream* current = nullptr;

}  // namespace

Stream* StreamCreate() {
    Stream* stream = new (std::nothrow) Stream;
    if (stream == nullptr) detail::Fail(ErrorMemoryAllocation);
    return stream;
}

void StreamDestroy(Stream* stream) { delete stream; }

Stream* SetCurrentStream(Stream* stream) {
    Stream* previous = current;
    current = stream;
    return previous;
}

}  // namespace dev
