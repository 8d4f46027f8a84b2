// Fault injection of the CPU backend: whether the operation the calling thread is making now
// is one a test chose to fail. Never true in a build without TRACKER_FAULT_INJECTION.
#pragma once

#include "../device.h"

namespace dev::detail {

bool Injected(Operation op);

}  // namespace dev::detail
