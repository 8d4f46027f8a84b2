// Writes the seed files of the reader's fuzz run: small consistent batches and a few broken
// ones, into the seed directory (argument 1); creates the run's corpus directory (argument 2).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "casefile.h"
#include "casefixture.h"

namespace {

// Produces the starting inputs of a fuzz run by serializing small sample batches and writing each
// under its own name. Some are altered so that the run also starts from empty tables, surplus
// bytes and a file cut in half. The exit code is 2 for wrong arguments and 1 for a failed write.
bool Write(const std::filesystem::path& dir, const std::string& name,
           const std::vector<unsigned char>& bytes) {
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds SEEDDIR CORPUSDIR\n");
        return 2;
    }
    const std::filesystem::path seeds = argv[1];
    std::filesystem::create_directories(seeds);
    std::filesystem::create_directories(argv[2]);
    CaseFile empty = SampleCase(1, 0);
    // The batch has no beads, so this default record is its only one and brings tables without
    // elements.
    empty.calibration.push_back(CaseCalibration{});
    const std::vector<unsigned char> full = SerializeCaseFile(SampleCase(3, 2));
    std::vector<unsigned char> trailing = SerializeCaseFile(SampleCase(1, 1));
    // Read as a little-endian count, these four bytes would be INT32_MAX.
    trailing.insert(trailing.end(), {0xFF, 0xFF, 0xFF, 0x7F});
    const bool ok = Write(seeds, "one-bead", SerializeCaseFile(SampleCase(1, 1))) &&
                    Write(seeds, "three-by-two", full) &&
                    Write(seeds, "empty-tables", SerializeCaseFile(empty)) &&
                    Write(seeds, "trailing-bytes", trailing) &&
                    Write(seeds, "truncated", {full.begin(), full.begin() + full.size() / 2});
    if (!ok) std::fprintf(stderr, "fuzz_seeds: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
