// The C++ side of the Python package's overhead benchmark: a recording held in memory (raw
// frames written by bench/python_overhead.py) tracked through the session interface in follow
// mode, `chunk` frames per call, as the package tracks it. Prints the median and the fastest
// seconds of the whole recording (session opened, every chunk tracked, session closed) over the repeats, and writes the last run's X, Y, Z so that
// the package's results can be compared bit for bit.
//   session-replay DIR CHUNK REPEATS
// DIR holds meta.txt (rows cols frames beads cross slices radii forgetradius), frames.bin
// (uint8), xy.bin (int32 x then y), real.bin, amp.bin, cork.bin (float32, beads x slices x
// radii, corkscrews complex), band.bin (float32, cross - 1); writes replay.bin.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "vandrelsession.h"

namespace {

template <class T>
std::vector<T> Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<T> v(bytes.size() / sizeof(T));
    std::copy(bytes.begin(), bytes.begin() + v.size() * sizeof(T), reinterpret_cast<char*>(v.data()));
    return v;
}

// The frames in memory as numpy holds a large array: 2 MiB aligned and advised for
// transparent huge pages, so that both sides read them through the same kind of pages.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
std::unique_ptr<uint8_t, FreeDeleter> HugeCopy(const std::vector<uint8_t>& v) {
    const size_t align = size_t(2) << 20, bytes = (v.size() + align - 1) / align * align;
    std::unique_ptr<uint8_t, FreeDeleter> p(static_cast<uint8_t*>(std::aligned_alloc(align, bytes)));
    if (!p) throw std::runtime_error("out of memory for the frames");
    madvise(p.get(), bytes, MADV_HUGEPAGE);
    std::memcpy(p.get(), v.data(), v.size());
    return p;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 4) {
        std::fprintf(stderr, "usage: session-replay DIR CHUNK REPEATS\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int chunk = std::stoi(argv[2]), repeats = std::stoi(argv[3]);
    int rows, cols, frames, beads, cross, slices, radii, forget;
    {
        std::ifstream m(dir + "/meta.txt");
        if (!(m >> rows >> cols >> frames >> beads >> cross >> slices >> radii >> forget))
            throw std::runtime_error("cannot read meta.txt");
    }
    const std::vector<uint8_t> file = Read<uint8_t>(dir + "/frames.bin");
    const auto frames_copy = HugeCopy(file);
    const uint8_t* pixels = frames_copy.get();
    const std::vector<int32_t> xy = Read<int32_t>(dir + "/xy.bin");
    const std::vector<float> real = Read<float>(dir + "/real.bin"), amp = Read<float>(dir + "/amp.bin"),
                             cork = Read<float>(dir + "/cork.bin"), band = Read<float>(dir + "/band.bin");
    const size_t table = size_t(slices) * radii;
    if (file.size() != size_t(frames) * rows * cols || xy.size() != 2u * beads || real.size() != beads * table ||
        cork.size() != 2 * beads * table || band.size() != size_t(cross - 1))
        throw std::runtime_error("the files do not match meta.txt");
    std::vector<VandrelBeadTables> tables;
    for (int b = 0; b < beads; ++b)
        tables.push_back({forget, &real[b * table], slices, radii, &amp[b * table], slices, radii,
                          &cork[2 * b * table], slices, radii, band.data(), cross - 1});
    VandrelSessionShape shape = VandrelSessionShapeDefaults();
    shape.rows = rows;
    shape.cols = cols;
    shape.cross = cross;
    shape.crossthickness = 1;
    shape.beads = beads;
    shape.maxframes = std::min(chunk, frames);
    shape.follow = 1;
    std::vector<float> x(size_t(frames) * beads), y(x.size()), z(x.size());
    std::vector<double> seconds;
    // Each run is what a host does with a recording: open a session, track every chunk, close it.
    for (int r = 0; r < repeats; ++r) {
        std::vector<int32_t> bx(xy.begin(), xy.begin() + beads), by(xy.begin() + beads, xy.end());
        std::vector<uint8_t> status(beads, 1);
        const auto t0 = std::chrono::steady_clock::now();
        VandrelSession* s = nullptr;
        char message[256];
        if (VandrelSessionOpen(&shape, tables.data(), &s, message, sizeof message) != 0)
            throw std::runtime_error(message);
        for (int f = 0; f < frames; f += chunk) {
            const int n = std::min(chunk, frames - f);
            const size_t at = size_t(f) * beads;
            if (VandrelSessionTrack(s, &pixels[size_t(f) * rows * cols], cols, n, bx.data(), by.data(), status.data(),
                                    &x[at], &y[at], &z[at]) != 0)
                throw std::runtime_error(VandrelSessionMessage(s));
        }
        VandrelSessionClose(s);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::ofstream out(dir + "/replay.bin", std::ios::binary);
    for (const std::vector<float>* v : {&x, &y, &z})
        out.write(reinterpret_cast<const char*>(v->data()), std::streamsize(v->size() * sizeof(float)));
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    std::printf("median %.6f fastest %.6f\n", sorted[sorted.size() / 2], sorted.front());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "session-replay: %s\n", e.what());
    return 1;
}
