// vandrel-driver: runs the batch stored in "simplestxyzerrorcase.dat" in the working
// directory through Vandrel once and prints X, Y and Z of every pair and the status text.
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "casefile.h"
#include "vandrel.h"

namespace {

constexpr const char* kCaseFile = "simplestxyzerrorcase.dat";
constexpr std::size_t kStatusBytes = 1000;

// Prints one complete line and flushes it.
__attribute__((format(printf, 1, 2))) void PrintLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

float OutputElement(const std::vector<unsigned char>& block, std::size_t i) {
    float v;
    ah_get(block.data(), 2, i, &v, sizeof v, 1);
    return v;
}

// One line per element of xout, labelled with i / 2 and "a" or "b" by the parity of i.
void PrintResults(const synth::CallBlocks& b) {
    const std::size_t n = static_cast<std::size_t>(ah_dim(b.xout.data(), 0)) *
                          static_cast<std::size_t>(ah_dim(b.xout.data(), 1));
    for (std::size_t i = 0; i < n; ++i)
        PrintLine("%zu%s: %g | %g | %g\n", i / 2, i % 2 == 0 ? "a" : "b", OutputElement(b.xout, i),
                  OutputElement(b.yout, i), OutputElement(b.zout, i));
}

// Waits for one key press, but only on a terminal: in a pipeline or under a test runner
// there is nobody to press it.
void WaitForKey() {
    if (!isatty(STDIN_FILENO)) return;
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    char key;
    [[maybe_unused]] const ssize_t got = read(STDIN_FILENO, &key, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

// Reads the case file, runs it and prints the results; the exit status of the program.
int Run() {
    std::ifstream file(kCaseFile, std::ios::binary);
    if (!file) {
        PrintLine("File Did Not Open!\n");
        return EXIT_FAILURE;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    CaseFile c;
    const CaseRead read = ParseCaseFile(bytes, c);
    if (!read.ok) {
        std::fprintf(stderr, "%s: %s\n", kCaseFile, read.error.c_str());
        return EXIT_FAILURE;
    }
    PrintLine("%zu\n", c.threadsused.size());
    PrintLine("%zu\n", read.consumed);
    PrintLine("%zu\n", bytes.size());
    PrintLine("\n");

    synth::CallBlocks b;
    BuildCaseBlocks(c, b);
    std::vector<char> status(kStatusBytes, 0);
    // The device's limit of threads per block, and 8 x 4 pairs per pair block: a whole warp of
    // a GPU in every block of the per-pair kernels. The shapes never change the results.
    Vandrel(0, 8, 4, 1, 1, &b.xcell, &b.ycell, c.cross, c.crossthickness, &b.imagecell, &b.xoutcell,
            &b.youtcell, &b.zoutcell, &b.beadcalibrationcell, &b.beadstatuscell, status.data(),
            &b.threadsusedcell);

    PrintResults(b);
    PrintLine("%.*s\n", static_cast<int>(strnlen(status.data(), status.size())), status.data());
    WaitForKey();
    return EXIT_SUCCESS;
}

}  // namespace

// A failure of the driver's own, such as memory it cannot get for the batch, ends it with one
// line naming it and a non-zero exit status, never with an abort.
int main() {
    try {
        return Run();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vandrel-driver: out of memory for the batch in %s\n", kCaseFile);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vandrel-driver: %s\n", e.what());
    }
    return EXIT_FAILURE;
}
