// Errors of the CPU backend: the calling thread's last error, set where the backend finds one.
#pragma once

#include "../device.h"

namespace dev::detail {

// Records e as the calling thread's last error and returns it.
Error Fail(Error e);

}  // namespace dev::detail
