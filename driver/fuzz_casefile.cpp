// libFuzzer target of the test-case file reader: any input is read without a crash or an
// out-of-bounds access, and an accepted file builds its blocks and reads back unchanged.
#include <cstdint>
#include <cstdlib>

#include "casefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CaseFile c;
    const CaseRead r = ParseCaseFile({data, size}, c);
    if (!r.ok) {
        if (r.error.empty() || r.error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    if (r.consumed > size) std::abort();
    synth::CallBlocks blocks;
    BuildCaseBlocks(c, blocks);
    const std::vector<unsigned char> bytes = SerializeCaseFile(c);
    CaseFile again;
    const CaseRead back = ParseCaseFile(bytes, again);
    if (!back.ok || back.consumed != bytes.size() || SerializeCaseFile(again) != bytes)
        std::abort();
    return 0;
}
