// vandrel-driver as a user runs it: in a directory holding (or lacking) the test-case file,
// with its standard output, standard error and exit code observed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "casefile.h"
#include "casefixture.h"
#include "sanitizers.h"

namespace {

namespace fs = std::filesystem;

// Runs the built driver as a separate process and checks what a user would see. Each test gets its
// own directory, puts a batch file there under the fixed name the driver looks for, and starts the
// driver with that directory as its working directory. Start goes through a shell and collects
// both streams and the exit code in an Outcome; the two tests about waiting for a key fork the
// child themselves, because they need a pipe or a terminal as its input. Malformed batches come
// from a table that pairs each broken file with its expected error.
struct Outcome {
    int exitcode = -1;
    std::vector<std::string> out;  // stdout, one entry per line
    std::string err;
};

std::string ReadText(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An empty line is kept as an empty entry, and a last line without a line feed is marked, so
// "a\n\nb" gives "a", "" and "b<no line feed>".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line feed>");
    return lines;
}

// A fresh working directory per test, removed afterwards.
class Driver : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vandrel-driver-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so dir may be taken from tmpl only after it
        // succeeds.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path CaseFilePath() const { return dir / "simplestxyzerrorcase.dat"; }

    void WriteBytes(const std::vector<unsigned char>& bytes) const {
        std::ofstream f(CaseFilePath(), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }

    // Runs the driver in the directory with standard input from /dev/null, in a shell that
    // first runs `limits` (a ulimit, say).
    Outcome Start(const std::string& limits = "") const {
        // popen captures standard output only, so standard error goes to a file in the test's
        // directory. The limits bind this shell and the driver but not the test process, and if
        // they cannot be set, && keeps the driver from running at all.
        const std::string cmd = "cd '" + dir.string() + "' && " + (limits.empty() ? "" : limits + " && ") +
                                "'" VANDREL_DRIVER "' 2>stderr.txt </dev/null";
        Outcome r;
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        // Reads to the end before pclose, since a driver blocked on a full pipe would never exit.
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int status = pclose(p);
        // Follows the shell's convention for a death by signal: signal 11 gives 139.
        r.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = Lines(out);
        r.err = ReadText(dir / "stderr.txt");
        return r;
    }

    fs::path dir;
};

TEST_F(Driver, MissingFilePrintsOnlyTheMessageAndFails) {
    const Outcome r = Start();
    EXPECT_NE(r.exitcode, 0);
    EXPECT_EQ(r.out, std::vector<std::string>{"File Did Not Open!"});
    EXPECT_EQ(r.err, "");
}

TEST_F(Driver, MemoryItCannotGetEndsItWithOneLineAndAFailure) {
#if defined(TRACKER_UNDER_ASAN)
    GTEST_SKIP() << "an address-space limit does not apply under AddressSanitizer";
#endif
    // A 512 MB file (sparse: it costs no disk) in an address space of 160 MB.
    { std::ofstream touch(CaseFilePath()); }
    fs::resize_file(CaseFilePath(), 512u << 20);
    // ulimit -v counts in units of 1024 bytes, so 163840 is 160 MB.
    const Outcome r = Start("ulimit -v 163840");
    EXPECT_EQ(r.exitcode, 1);
    EXPECT_EQ(r.out, std::vector<std::string>{});
    EXPECT_EQ(r.err, "vandrel-driver: out of memory for the batch in simplestxyzerrorcase.dat\n");
}

TEST_F(Driver, FileOfExactLengthReportsConsumedEqualToSize) {
    const std::vector<unsigned char> bytes = SerializeCaseFile(SampleCase(3, 2));
    WriteBytes(bytes);
    const Outcome r = Start();
    EXPECT_EQ(r.exitcode, 0) << r.err;
    ASSERT_GE(r.out.size(), 4u);
    EXPECT_EQ(r.out[0], "1");
    EXPECT_EQ(r.out[1], std::to_string(bytes.size()));
    EXPECT_EQ(r.out[2], std::to_string(bytes.size()));
    EXPECT_EQ(r.out[3], "");
}

TEST_F(Driver, TrailingBytesShowAsFileLargerThanConsumed) {
    CaseFile c = SampleCase(1, 1);
    // Three elements here against one in the sample show that the first output line is the length
    // of threadsused.
    c.threadsused = {0.0f, 0.0f, 0.0f};
    std::vector<unsigned char> bytes = SerializeCaseFile(c);
    const std::size_t fields = bytes.size();
    bytes.resize(fields + 5, 9);
    WriteBytes(bytes);
    const Outcome r = Start();
    EXPECT_EQ(r.exitcode, 0) << r.err;
    ASSERT_GE(r.out.size(), 3u);
    EXPECT_EQ(r.out[0], "3");
    EXPECT_EQ(r.out[1], std::to_string(fields));
    EXPECT_EQ(r.out[2], std::to_string(fields + 5));
}

TEST_F(Driver, PrintsOneLabelledLinePerElementOfXout) {
    WriteBytes(SerializeCaseFile(SampleCase(3, 2)));
    const Outcome r = Start();
    EXPECT_EQ(r.exitcode, 0) << r.err;
    // Four header lines, one line for each of the 3 x 2 elements, and the status line.
    ASSERT_EQ(r.out.size(), 4u + 6 + 1);
    const char* labels[] = {"0a", "0b", "1a", "1b", "2a", "2b"};
    // Accepts the shortest form of a number: 1.5 and 1e-05 match, while 1.50 and "1." do not.
    const std::string number = R"([-+]?(nan|inf|[0-9]+(\.[0-9]*[1-9])?(e[-+][0-9]{2,})?))";
    const std::regex line("([0-9]+[ab]): " + number + " \\| " + number + " \\| " + number);
    for (int i = 0; i < 6; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.out[4 + i], m, line)) << r.out[4 + i];
        EXPECT_EQ(m[1], labels[i]);
    }
}

TEST_F(Driver, ReferenceBatchEndsWithTheStatusText) {
    fs::copy_file(fs::path(TRACKER_TEST_DATA) / "rings-64.dat", CaseFilePath());
    const Outcome r = Start();
    EXPECT_EQ(r.exitcode, 0) << r.err;
    ASSERT_EQ(r.out.size(), 4u + 6 + 1);
    EXPECT_EQ(r.out[1], std::to_string(fs::file_size(CaseFilePath())));
    EXPECT_EQ(r.out[1], r.out[2]);
    EXPECT_EQ(r.out.back(), "No_Errors");
    EXPECT_EQ(r.err, "");
}

// Waits up to `seconds` for the child to end and reaps it; false when it is still running.
bool EndsWithin(pid_t pid, int seconds, int& status) {
    // Polls every 10 ms, so 60 seconds make 6000 tries. A true result means the child is already
    // reaped; its pid must then not be waited for or killed again.
    for (int tick = 0; tick < seconds * 100; ++tick) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        usleep(10000);
    }
    return false;
}

void Kill(pid_t pid) {
    int status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// Must be called in a forked child only. On failure it leaves through _exit, so that the child
// neither returns into the test run nor flushes output buffers copied from the parent.
[[noreturn]] void ExecDriverIn(const fs::path& dir) {
    if (chdir(dir.c_str()) == 0) execl(VANDREL_DRIVER, VANDREL_DRIVER, static_cast<char*>(nullptr));
    _exit(127);
}

TEST_F(Driver, EndsWithoutAKeyWhenInputIsAnOpenPipe) {
    fs::copy_file(fs::path(TRACKER_TEST_DATA) / "rings-64.dat", CaseFilePath());
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        ExecDriverIn(dir);
    }
    close(in[0]);
    int status = 0;
    const bool ended = EndsWithin(pid, 60, status);
    if (!ended) Kill(pid);
    // The write end stays open until the wait is over. Closed earlier, it could give the driver an
    // end of file, and a driver that reads its input would pass unnoticed.
    close(in[1]);
    ASSERT_TRUE(ended) << "the driver waited on a pipe";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Driver, WaitsForOneKeyOnATerminal) {
    fs::copy_file(fs::path(TRACKER_TEST_DATA) / "rings-64.dat", CaseFilePath());
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) ExecDriverIn(dir);
    std::string out;
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    // The text may arrive in pieces, so the search covers everything gathered so far. The loop
    // also ends after 60 seconds of silence or when the terminal closes.
    while (out.find("No_Errors") == std::string::npos && poll(&p, 1, 60000) > 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    const bool endedUnasked = EndsWithin(pid, 1, status);
    EXPECT_FALSE(endedUnasked) << "the driver did not wait for a key";
    if (!endedUnasked) {
        // One character without a line feed must be enough; a driver that waited for a whole line
        // would fail here.
        EXPECT_EQ(write(master, "k", 1), 1);
        const bool ended = EndsWithin(pid, 60, status);
        if (!ended) Kill(pid);
        EXPECT_TRUE(ended) << "a key press did not end the driver";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Closing the master hangs up the terminal, which could end the driver by itself, so it comes
    // after the waits.
    close(master);
    EXPECT_NE(out.find("No_Errors"), std::string::npos) << out;
}

// A consistent batch of 3 images and 2 beads broken in one field, the field the error names
// and a phrase of its reason.
struct Malformed {
    const char* name;
    const char* field;
    const char* reason;
    std::vector<unsigned char> (*make)();
};

std::vector<unsigned char> Sample() {
    return SerializeCaseFile(SampleCase(3, 2));
}

// Meant for keep below the sample's size; a larger value would append zeros instead.
std::vector<unsigned char> Truncated(std::size_t keep) {
    std::vector<unsigned char> b = Sample();
    b.resize(keep);
    return b;
}

std::vector<unsigned char> Edited(void (*edit)(CaseFile&)) {
    CaseFile c = SampleCase(3, 2);
    edit(c);
    return SerializeCaseFile(c);
}

const Malformed kMalformed[] = {
    {"Empty", "x", "ends", [] { return Truncated(0); }},
    {"TruncatedInX", "x", "need more than", [] { return Truncated(9); }},
    {"TruncatedInThePixels", "image", "need more than", [] { return Truncated(44 + 100); }},
    {"TruncatedInARecord", "calibration record 1 corkscrews", "need more than",
     [] {
         // Counts back from the end. The status and threadsused fields take the last 6 + 8 = 14
         // bytes and record 1's Real table the 68 before them, so stepping back 10 more cuts into
         // the corkscrews table in front.
         const std::size_t beforeStatus = Sample().size() - 4 - 2 - 4 - 4;
         const std::size_t realOfRecord1 = 8 + 4 * 5 * 3;
         return Truncated(beforeStatus - realOfRecord1 - 10);
     }},
    {"TruncatedInThreadsused", "threadsused", "need more than",
     [] { return Truncated(Sample().size() - 1); }},
    {"HugeImage", "image", "need more than",
     [] { return Edited([](CaseFile& c) { c.rows = INT32_MAX; }); }},
    {"HugeRecordCount", "calibration records", "need more than",
     [] {
         std::vector<unsigned char> b = Sample();
         // Offset of the record count: 44 bytes up to the pixels, 3072 pixels and three output
         // arrays of 32 bytes each make 3212. Patching the bytes claims INT32_MAX records without
         // having to build them.
         const std::size_t count = 12 + 12 + 8 + 12 + 3 * 32 * 32 + 3 * (8 + 4 * 6);
         const int32_t huge = INT32_MAX;
         std::memcpy(b.data() + count, &huge, 4);
         return b;
     }},
    {"NegativeImageCount", "image", "negative",
     [] { return Edited([](CaseFile& c) { c.images = -1; }); }},
    {"NegativeXoutRows", "xout", "negative",
     [] { return Edited([](CaseFile& c) { c.xoutrows = -3; }); }},
    {"TooFewRecords", "calibration records", "fewer than",
     [] { return Edited([](CaseFile& c) { c.calibration.pop_back(); }); }},
    {"TooFewStatuses", "beadstatus", "fewer than",
     [] { return Edited([](CaseFile& c) { c.beadstatus.pop_back(); }); }},
    {"TooFewY", "y", "fewer than", [] { return Edited([](CaseFile& c) { c.y.pop_back(); }); }},
    {"XoutBelowImagesTimesBeads", "xout", "fewer than",
     [] { return Edited([](CaseFile& c) { c.xoutrows = 2; }); }},
    {"YoutBelowXout", "yout", "fewer than",
     [] { return Edited([](CaseFile& c) { c.youtcols = 1; }); }},
    {"ZoutBelowXout", "zout", "fewer than",
     [] {
         // xout and yout grow together to 4 x 2 = 8 elements while zout keeps 6. With xout alone
         // raised, yout would fall short as well.
         return Edited([](CaseFile& c) {
             c.xoutrows = 4;
             c.youtrows = 4;
         });
     }},
    {"NoThreadsusedElement", "threadsused", "no element",
     [] { return Edited([](CaseFile& c) { c.threadsused.clear(); }); }},
};

void PrintTo(const Malformed& m, std::ostream* os) {
    *os << m.name;
}

class MalformedFile : public Driver, public testing::WithParamInterface<Malformed> {};

TEST_P(MalformedFile, IsRejectedBeforeTheCallWithTheFieldNamed) {
    WriteBytes(GetParam().make());
    const Outcome r = Start();
    EXPECT_EQ(r.exitcode, 1);
    EXPECT_TRUE(r.out.empty()) << r.out.front();
    const std::string prefix = std::string("simplestxyzerrorcase.dat: ") + GetParam().field + ": ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedFile, testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
