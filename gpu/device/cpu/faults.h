// Fault injection and operation counts of the CPU backend: whether the operation the calling
// thread is making now is one a test chose to fail (never in a build without
// TRACKER_FAULT_INJECTION), and the count of device blocks not yet freed.
#pragma once

#include "../device.h"

namespace dev::detail {

// Counts an operation of the calling thread; true when it is the one to fail.
bool Injected(Operation op);

// A device block allocated (+1) or freed (-1).
void CountLiveBlocks(int change);

}  // namespace dev::detail
