// TRACKER_UNDER_ASAN is defined where the tests run under AddressSanitizer, whose shadow
// memory and quarantine change what resident memory and address-space limits mean.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TRACKER_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRACKER_UNDER_ASAN 1
#endif
#endif
