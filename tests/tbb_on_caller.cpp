// Linked into the tests of a ThreadSanitizer build. oneTBB's scheduler lives in a library
// built without the sanitizer, which cannot see its synchronisation, so every task it hands
// between threads would be reported as a race. There the library's launches and transforms
// run on plain threads (TRACKER_ITEM_THREADS) and the tests' own uses of oneTBB, in fixtures,
// run on the calling thread.
#include <tbb/global_control.h>

namespace {

const tbb::global_control onCaller(tbb::global_control::max_allowed_parallelism, 1);

}  // namespace
