// The handle layouts and the calibration record as a C host builds them, read back byte by
// byte, and the exports reached from C.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "c_host.h"

namespace {

// Fills the whole buffer, block included, so an element that a fill leaves out also reads as this
// pattern.
constexpr unsigned char kGuard = 0xA5;

// Bytes for one block placed at an odd address, with guard bytes behind it, so that no
// element sits at its natural alignment and writes past the block show.
struct OddBlock {
    // One byte in front, the block, then 16 bytes behind. For a block of 44 bytes the vector holds
    // 61: index 0 and indices 45 to 60 are guards.
    std::vector<unsigned char> bytes;
    std::size_t size;
    explicit OddBlock(std::size_t n) : bytes(n + 17, kGuard), size(n) {}
    // The vector's storage is aligned for ordinary types, so one byte further on is an odd
    // address. The pointer belongs to the vector and is valid as long as the OddBlock lives.
    unsigned char* data() { return bytes.data() + 1; }
    bool GuardsIntact() const {
        for (std::size_t k = 0; k < bytes.size(); ++k)
            if ((k == 0 || k > size) && bytes[k] != kGuard) return false;
        return true;
    }
};

// Copies the bytes out because block + byte is usually misaligned for T, and reading through a
// cast pointer would be undefined. There is no bounds check: byte + sizeof(T) must stay within the
// buffer.
template <class T>
T At(const unsigned char* block, std::size_t byte) {
    T v;
    std::memcpy(&v, block + byte, sizeof v);
    return v;
}

TEST(HandleLayout, KestrumArray1dDoublesStartAtByte4) {
    // The elements are compared as bytes below, so the sign of -0.0 counts; with == a stored 0.0
    // would pass for it.
    const std::vector<double> values = {1.5, -2.25, 1e300, 0.1, -0.0};
    OddBlock block(4 + 8 * values.size());
    c_fill_kestrum_array1d(block.data(), 5, values.data());
    EXPECT_EQ(At<int32_t>(block.data(), 0), 5);
    for (std::size_t k = 0; k < values.size(); ++k)
        EXPECT_EQ(std::memcmp(block.data() + 4 + 8 * k, &values[k], 8), 0) << "element " << k;
    EXPECT_TRUE(block.GuardsIntact());
}

TEST(HandleLayout, VandrelArray1dFloatsStartAtByte4) {
    const std::vector<float> values = {256.0f, -1.0f, 3.5e-20f};
    OddBlock block(4 + 4 * values.size());
    c_fill_vandrel_array1d(block.data(), 3, values.data());
    EXPECT_EQ(At<int32_t>(block.data(), 0), 3);
    for (std::size_t k = 0; k < values.size(); ++k)
        EXPECT_EQ(At<float>(block.data(), 4 + 4 * k), values[k]) << "element " << k;
    EXPECT_TRUE(block.GuardsIntact());
}

TEST(HandleLayout, Array2dElementsAreRowMajorFromByte8) {
    // Rows and columns differ in number, so a column-major block would fail: element (1, 0)
    // belongs at byte 8 + 8 * 4 = 40, where column-major order would hold another element.
    const int rows = 3, cols = 4;
    std::vector<double> values(rows * cols);
    // Gives -3.0 to 2.5 in steps of a half. The values are all distinct and exact in binary, so ==
    // is a fair comparison and a misplaced element shows.
    for (int k = 0; k < rows * cols; ++k) values[k] = 0.5 * k - 3.0;
    OddBlock block(8 + 8 * values.size());
    c_fill_kestrum_array2d(block.data(), rows, cols, values.data());
    EXPECT_EQ(At<int32_t>(block.data(), 0), rows);
    EXPECT_EQ(At<int32_t>(block.data(), 4), cols);
    EXPECT_EQ(ah_dim(block.data(), 1), cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            EXPECT_EQ(At<double>(block.data(), 8 + 8 * (r * cols + c)), 0.5 * (r * cols + c) - 3.0)
                << "row " << r << ", column " << c;
    EXPECT_TRUE(block.GuardsIntact());
}

TEST(HandleLayout, ImagePixelsFollowEachOtherFromByte12) {
    const int images = 2, rows = 3, cols = 5;
    OddBlock block(12 + images * rows * cols);
    c_fill_image(block.data(), images, rows, cols);
    EXPECT_EQ(ah_dim(block.data(), 0), images);
    EXPECT_EQ(ah_dim(block.data(), 1), rows);
    EXPECT_EQ(ah_dim(block.data(), 2), cols);
    for (int i = 0; i < images; ++i)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // Three int32 dimensions take 12 bytes. Pixel (1, 2, 4) is at 12 + 15 + 10 + 4 =
                // 41, the last byte of the 42-byte block, and holds 124.
                const std::size_t byte = 12 + i * rows * cols + r * cols + c;
                // Ties the offset helper to the position worked out by hand, so that the two
                // cannot drift apart unnoticed.
                EXPECT_EQ(ah_offset(3, (i * rows + r) * cols + c, 1), byte);
                EXPECT_EQ(block.data()[byte], (i * 100 + r * 10 + c) % 256)
                    << "pixel (" << i << ", " << r << ", " << c << ")";
            }
    EXPECT_TRUE(block.GuardsIntact());
}

TEST(CalibrationRecordLayout, FortyBytesWithPointerSizedHandles) {
    // An ASSERT, since with pointers of another size the offsets below would fail one after
    // another without saying why.
    ASSERT_EQ(sizeof(void*), 8u) << "the figures below describe a 64-bit process";
    const CRecordLayout c = c_record_layout();
    // A 4-byte integer and 4 reserved bytes fill the first 8 bytes, then four 8-byte handles
    // follow at 8, 16, 24 and 32. They end at 40, so there is no padding.
    const CRecordLayout expected = {40, 0, 4, 8, 16, 24, 32};
    const CRecordLayout cpp = {sizeof(CalibrationRecord),
                               offsetof(CalibrationRecord, forgetradius),
                               offsetof(CalibrationRecord, reserved),
                               offsetof(CalibrationRecord, cosband),
                               offsetof(CalibrationRecord, amplitudes),
                               offsetof(CalibrationRecord, corkscrews),
                               offsetof(CalibrationRecord, Real)};
    for (const CRecordLayout& seen : {c, cpp}) {
        SCOPED_TRACE(&seen == &c ? "compiled as C" : "compiled as C++");
        EXPECT_EQ(seen.size, expected.size);
        EXPECT_EQ(seen.forgetradius, expected.forgetradius);
        EXPECT_EQ(seen.reserved, expected.reserved);
        EXPECT_EQ(seen.cosband, expected.cosband);
        EXPECT_EQ(seen.amplitudes, expected.amplitudes);
        EXPECT_EQ(seen.corkscrews, expected.corkscrews);
        EXPECT_EQ(seen.Real, expected.Real);
    }
}

// Turns a number into a handle that points at nothing. The tests here store and compare such
// handles; dereferencing one would be undefined.
template <class T>
T** FakeHandle(std::uintptr_t v) {
    return reinterpret_cast<T**>(v);
}

// Each handle gets its own offset from the base, so two swapped fields do not compare equal. Base
// 0x3000000 gives cosband 0x3000010 and Real 0x3000040.
CalibrationRecord MakeRecord(int32_t forgetradius, std::uintptr_t handles) {
    CalibrationRecord r;
    r.forgetradius = forgetradius;
    // Four different bytes, one of them zero, show whether the reserved bytes are carried over as
    // they are, neither cleared nor reordered.
    const unsigned char reserved[4] = {0xDE, 0xAD, 0x00, 0x7F};
    std::memcpy(r.reserved, reserved, 4);
    r.cosband = FakeHandle<Array1d>(handles + 0x10);
    r.amplitudes = FakeHandle<Array2d>(handles + 0x20);
    r.corkscrews = FakeHandle<Array2dComplex>(handles + 0x30);
    r.Real = FakeHandle<Array2d>(handles + 0x40);
    return r;
}

void ExpectSameRecord(const CalibrationRecord& a, const CalibrationRecord& b) {
    EXPECT_EQ(a.forgetradius, b.forgetradius);
    EXPECT_EQ(std::memcmp(a.reserved, b.reserved, 4), 0);
    EXPECT_EQ(a.cosband, b.cosband);
    EXPECT_EQ(a.amplitudes, b.amplitudes);
    EXPECT_EQ(a.corkscrews, b.corkscrews);
    EXPECT_EQ(a.Real, b.Real);
}

// Records sit at 4 + 40 b, which is never aligned for their pointers; the block itself is at
// an odd address as well.
TEST(CalibrationRecordLayout, RecordsArePackedFromByte4AndRoundTripBetweenCAndCpp) {
    const std::size_t count = 4, size = sizeof(CalibrationRecord);
    OddBlock cluster(4 + size * count);
    ah_set_dim(cluster.data(), 0, static_cast<int32_t>(count));
    // The radii run from -1 to 2, so a negative value makes the trip too, and the handle bases
    // differ from record to record, so a record read from the wrong slot is noticed.
    std::vector<CalibrationRecord> records;
    for (std::size_t b = 0; b < count; ++b)
        records.push_back(MakeRecord(static_cast<int32_t>(b) - 1, 0x1000000 * (b + 1)));

    // C writes records 1 and 3, then C++ writes 0 and 2 around them. A record that spilled over
    // its 40 bytes would damage a neighbour or be damaged by one, which the loop below reads back.
    c_put_record(cluster.data(), 1, &records[1]);
    c_put_record(cluster.data(), 3, &records[3]);
    ah_put_record(cluster.data(), 0, &records[0]);
    ah_put_record(cluster.data(), 2, &records[2]);

    for (std::size_t b = 0; b < count; ++b) {
        SCOPED_TRACE(::testing::Message() << "record " << b);
        // The literal 40 pins the packed format itself rather than whatever sizeof yields. Record
        // 3 covers bytes 124 to 163, the end of the 164-byte block.
        const unsigned char* at = cluster.data() + 4 + 40 * b;
        EXPECT_EQ(At<int32_t>(at, 0), records[b].forgetradius);
        EXPECT_EQ(std::memcmp(at + 4, records[b].reserved, 4), 0);
        EXPECT_EQ(At<Array1d**>(at, 8), records[b].cosband);
        EXPECT_EQ(At<Array2d**>(at, 16), records[b].amplitudes);
        EXPECT_EQ(At<Array2dComplex**>(at, 24), records[b].corkscrews);
        EXPECT_EQ(At<Array2d**>(at, 32), records[b].Real);
        // Both readers go over all four records, so each language reads what the other wrote as
        // well as its own.
        ExpectSameRecord(ah_get_record(cluster.data(), b), records[b]);
        ExpectSameRecord(c_get_record(cluster.data(), b), records[b]);
    }
    // The count lies directly in front of record 0 and must have survived the writes.
    EXPECT_EQ(ah_dim(cluster.data(), 0), static_cast<int32_t>(count));
    EXPECT_TRUE(cluster.GuardsIntact());
}

TEST(CBoundary, SessionRefusedFromCSaysWhy) {
    char message[128];
    EXPECT_NE(c_session_open_without_shape(message, sizeof message), 0);
    EXPECT_STREQ(message, "invalid argument: shape, tables and session must be given");
}

// The backend the library names is the one it was built for; the device check says "No_Errors"
// exactly when it passes (always on the CPU), and its text stays within the caller's length.
TEST(CBoundary, BackendAndDeviceCheckReportTheBuild) {
    EXPECT_STREQ(VandrelBackend(), VANDREL_EXPECTED_BACKEND);
    char message[VANDREL_STATUS_TEXT_MAX];
    const int32_t rc = VandrelDeviceCheck(message, sizeof message);
    // Compares two truths, so it fails both for a zero code with another text and for "No_Errors"
    // with a nonzero code. A GPU build on a machine that fails the check still passes here,
    // provided the text says so.
    EXPECT_EQ(rc == 0, std::string(message) == "No_Errors") << message;
    if (std::string(VANDREL_EXPECTED_BACKEND) == "cpu") {
        EXPECT_EQ(rc, 0);
    }
    // The call is told 4 of the 6 bytes: three characters and the terminator fit, and the byte at
    // index 4 must keep its guard value.
    char shortmessage[6];
    std::memset(shortmessage, kGuard, sizeof shortmessage);
    VandrelDeviceCheck(shortmessage, 4);
    EXPECT_EQ(std::strlen(shortmessage), 3u);
    EXPECT_EQ(static_cast<unsigned char>(shortmessage[4]), kGuard);
}

TEST(CBoundary, ExportsReachedFromCAreTheLibraries) {
    const CExports e = c_exports();
    EXPECT_EQ(e.vandrel, &Vandrel);
    EXPECT_EQ(e.kestrum, &Kestrum);
    EXPECT_EQ(e.calibration, &Calibration);
    EXPECT_EQ(e.radialprofile, &RadialProfile);
}

// The centre goes over as two floats; a C caller without the prototype would pass doubles,
// so the profiles from C and from C++ must agree to the bit.
TEST(CBoundary, RadialProfileCalledFromCMatchesTheCppCall) {
    // The centre (17.3, 19.6) with 8 pixels on either side stays well inside the 40 by 36 image,
    // and the profile has 16 / 2 = 8 samples.
    const int rows = 40, cols = 36, cross = 16, samples = cross / 2;
    std::vector<double> pixels(rows * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            pixels[r * cols + c] = 50.0 + 3.0 * c + 0.25 * r * r + std::cos(0.7 * r * c);
    OddBlock image(8 + 8 * pixels.size());
    c_fill_kestrum_array2d(image.data(), rows, cols, pixels.data());
    // Both result blocks start with the same contents, so a difference afterwards comes from the
    // calls.
    const std::vector<double> unset(samples, -1.0);
    OddBlock fromC(4 + 8 * samples), fromCpp(4 + 8 * samples);
    c_fill_kestrum_array1d(fromC.data(), samples, unset.data());
    c_fill_kestrum_array1d(fromCpp.data(), samples, unset.data());

    c_radial_profile(cross, 17.3f, 19.6f, fromC.data(), image.data());
    Array1d* profile = reinterpret_cast<Array1d*>(fromCpp.data());
    Array2d* img = reinterpret_cast<Array2d*>(image.data());
    RadialProfile(cross, 17.3f, 19.6f, &profile, &img);

    // Compares the whole buffers with length and guards, so checking the guards of one block
    // covers the other.
    EXPECT_EQ(std::memcmp(fromC.bytes.data(), fromCpp.bytes.data(), fromC.bytes.size()), 0);
    EXPECT_TRUE(fromC.GuardsIntact());
    // Two blocks that no call had touched would also be equal, hence the check that the first
    // sample is no longer -1.
    double first = 0.0;
    ah_get(fromC.data(), 1, 0, &first, sizeof first, 1);
    EXPECT_NE(first, -1.0) << "the profile was not written";
    EXPECT_TRUE(std::isfinite(first));
}

TEST(CBoundary, TrackcalReachedFromCAnswersAndNamesARefusal) {
    const CTrackcalExports e = c_trackcal_exports();
    EXPECT_EQ(e.message, &TrackcalMessage);
    EXPECT_EQ(e.tablesize, &TrackcalTableSize);
    EXPECT_EQ(e.bandpass, &TrackcalBandPass);
    EXPECT_EQ(e.ringbandpass, &TrackcalRingBandPass);
    EXPECT_EQ(e.build, &TrackcalBuildTables);
    EXPECT_EQ(e.buildfloat, &TrackcalBuildTablesFloat);
    int32_t radii = 0, elements = 0;
    EXPECT_EQ(c_trackcal_table_size(64, 6, 100, &radii, &elements), TRACKCAL_OK);
    // Cross 64 has 32 radii; forgetting 6 leaves 26, and 100 slices make 2600 elements. Forgetting
    // all 32, as in the next call, leaves no radius and is refused.
    EXPECT_EQ(radii, 26);
    EXPECT_EQ(elements, 2600);
    EXPECT_EQ(c_trackcal_table_size(64, 32, 100, &radii, &elements), TRACKCAL_ERROR_FORGETRADIUS);
    EXPECT_NE(std::string(TrackcalMessage()).find("forgetradius 32"), std::string::npos) << TrackcalMessage();
}

}  // namespace
