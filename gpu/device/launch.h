// What kernels and the units that launch them see: Launch<Kernel>(grid, block, args...) and
// LaunchPhased<Phase1, Phase2>(grid, block, scratch, args...) of the backend the build chose.
// A kernel is a HOSTDEV function whose first parameter is the work item's context; a launch
// that the backend refuses runs nothing and becomes the last error. LaunchOver<Kernel>(map,
// grid, block, args...) and LaunchPhasedOver<Phase1, Phase2>(map, grid, block, scratch,
// args...) are the same launches as steps of a pair pass (device.h), where `map` tells which
// work items belong to which pair; outside a pass they are plain launches.
#pragma once

#include "device.h"

#if defined(VANDREL_BACKEND_CUDA)
#include "cuda/launch.h"
#elif defined(VANDREL_BACKEND_CPU)
#include "cpu/launch.h"
#else
#error "no launch for the build's backend"
#endif
