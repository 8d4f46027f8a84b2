// The test-case file: round trip of writer and reader, the reference batches, rejection of
// every truncation, and the host blocks built from a file.
#include "casefile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "casefixture.h"

namespace {

// Checks that the test-case file's writer and reader agree with each other and with stored
// reference batches, and that the host blocks built from a batch hold its values. The synthetic
// tests start from SampleCase and change either a field before serializing or bytes afterwards, at
// offsets added up from the sizes of the fields in front. Parsing is judged by its ok flag, its
// consumed count and its error text. The block tests skip the file bytes and hand the batch
// straight to BuildCaseBlocks.
std::vector<unsigned char> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(CaseFile, WrittenFileReadsBackToTheSameBatch) {
    const CaseFile c = SampleCase(3, 2);
    // The process id keeps test processes that run at the same time from writing to one file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("casefile_roundtrip_" + std::to_string(getpid()) + ".dat"))
                                 .string();
    ASSERT_TRUE(WriteCaseFile(path, c));
    const std::vector<unsigned char> bytes = FileBytes(path);
    std::remove(path.c_str());
    EXPECT_EQ(bytes, SerializeCaseFile(c));

    CaseFile back;
    const CaseRead r = ParseCaseFile(bytes, back);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.consumed, bytes.size());
    EXPECT_EQ(back.x, c.x);
    EXPECT_EQ(back.y, c.y);
    EXPECT_EQ(back.pixels, c.pixels);
    // Record 1 is compared because SampleCalibration mixes the bead index into these fields:
    // reserved starts with 0xA1 here and 0xA0 in record 0, so swapped or repeated records would
    // show.
    EXPECT_EQ(back.calibration[1].reserved, c.calibration[1].reserved);
    EXPECT_EQ(back.calibration[1].corkscrews, c.calibration[1].corkscrews);
    EXPECT_EQ(SerializeCaseFile(back), bytes);
}

TEST(CaseFile, OutputElementsOnlySizeTheArrays) {
    CaseFile c = SampleCase(2, 2);
    std::vector<unsigned char> bytes = SerializeCaseFile(c);
    // Offset of the first xout element, behind x, y, the two cross fields, the image and xout's
    // own two sizes: 12 + 12 + 8 + 2060 + 8 = 2100 for two images and two beads. The changed
    // element must not reach the parsed batch, which keeps only the shape.
    const std::size_t xoutElements =
        (4 + 4 * c.x.size()) + (4 + 4 * c.y.size()) + 8 + (12 + c.pixels.size()) + 8;
    bytes[xoutElements] = 0x7F;
    CaseFile back;
    ASSERT_TRUE(ParseCaseFile(bytes, back).ok);
    EXPECT_EQ(back.xoutrows, 2);
    EXPECT_EQ(back.xoutcols, 2);
    EXPECT_EQ(SerializeCaseFile(back), SerializeCaseFile(c));
}

TEST(CaseFile, BytesBehindTheLastFieldAreNotConsumed) {
    std::vector<unsigned char> bytes = SerializeCaseFile(SampleCase(1, 1));
    const std::size_t fields = bytes.size();
    bytes.insert(bytes.end(), {1, 2, 3});
    CaseFile c;
    const CaseRead r = ParseCaseFile(bytes, c);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.consumed, fields);
}

struct Reference {
    const char* name;
    int images, beads, cross, crossthickness, forgetradius;
};

// Without this, a failing case would be printed by googletest as the raw bytes of the struct.
void PrintTo(const Reference& r, std::ostream* os) {
    *os << r.name;
}

class ReferenceBatch : public testing::TestWithParam<Reference> {};

TEST_P(ReferenceBatch, ReadsEveryByteWithTheListedShape) {
    const Reference& ref = GetParam();
    const std::vector<unsigned char> bytes =
        FileBytes(std::string(TRACKER_TEST_DATA) + "/" + ref.name + ".dat");
    ASSERT_FALSE(bytes.empty());
    CaseFile c;
    const CaseRead r = ParseCaseFile(bytes, c);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.consumed, bytes.size());
    EXPECT_EQ(c.images, ref.images);
    EXPECT_EQ(c.x.size(), static_cast<std::size_t>(ref.beads));
    EXPECT_EQ(c.cross, ref.cross);
    EXPECT_EQ(c.crossthickness, ref.crossthickness);
    for (const CaseCalibration& k : c.calibration) EXPECT_EQ(k.forgetradius, ref.forgetradius);
    EXPECT_EQ(static_cast<std::size_t>(c.xoutrows) * c.xoutcols,
              static_cast<std::size_t>(ref.images) * ref.beads);
    // Only the lengths are compared, since the output elements stored in a reference file are not
    // kept by the reader and cannot be written back.
    EXPECT_EQ(SerializeCaseFile(c).size(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Vectors, ReferenceBatch,
                         testing::Values(Reference{"rings-64", 3, 2, 64, 1, 2},
                                         Reference{"rings-32-noisy", 4, 3, 32, 3, 1},
                                         Reference{"rings-128", 2, 2, 128, 2, 4}),
                         [](const auto& info) {
                             // Names of parameterized tests may not contain a hyphen, so
                             // "rings-64" becomes "rings_64".
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// Every field name a reader error may start with.
bool NamesAField(const std::string& error) {
    // "calibration record" has no colon because an index and a table name follow it, as in
    // "calibration record 0 amplitudes: ".
    static const char* const fields[] = {
        "x: ",          "y: ",    "cross: ", "crossthickness: ",   "image: ",
        "xout: ",       "yout: ", "zout: ",  "calibration record", "beadstatus: ",
        "threadsused: "};
    for (const char* f : fields)
        if (error.rfind(f, 0) == 0) return true;
    return false;
}

TEST(CaseFile, EveryTruncationIsRejectedWithTheFieldNamed) {
    const std::vector<unsigned char> bytes = SerializeCaseFile(SampleCase(2, 2));
    // Stops one byte short of the full size, since the whole file is valid; n = 0 covers the empty
    // file.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        CaseFile c;
        const CaseRead r = ParseCaseFile(std::span(bytes).first(n), c);
        ASSERT_FALSE(r.ok) << "prefix of " << n << " bytes";
        ASSERT_TRUE(NamesAField(r.error)) << n << ": " << r.error;
        ASSERT_EQ(r.error.find('\n'), std::string::npos);
    }
}

// Overwrites xout's two sizes in the finished bytes, at offset 12 + 12 + 8 + 1036 = 1068, so that
// the file stays small while it claims an enormous array. At 4 bytes an element the claim comes to
// 2^64 - 2^34 + 4 bytes, which fits an unsigned 64-bit number but not a signed one.
std::vector<unsigned char> WithHugeXout() {
    const CaseFile c = SampleCase(1, 2);
    std::vector<unsigned char> bytes = SerializeCaseFile(c);
    const std::size_t xout =
        (4 + 4 * c.x.size()) + (4 + 4 * c.y.size()) + 8 + (12 + c.pixels.size());
    const int32_t huge = INT32_MAX;
    std::memcpy(bytes.data() + xout, &huge, 4);
    std::memcpy(bytes.data() + xout + 4, &huge, 4);
    return bytes;
}

std::vector<unsigned char> WithEdit(void (*edit)(CaseFile&)) {
    CaseFile c = SampleCase(1, 2);
    edit(c);
    return SerializeCaseFile(c);
}

TEST(CaseFile, SizesBeyondTheFileAreRejectedBeforeAllocation) {
    struct Huge {
        const char* field;
        std::vector<unsigned char> bytes;
    };
    const Huge cases[] = {
        {"image: ", WithEdit([](CaseFile& c) { c.images = c.rows = c.cols = INT32_MAX; })},
        {"xout: ", WithHugeXout()},
        {"calibration record 0 amplitudes: ",
         WithEdit([](CaseFile& c) { c.calibration[0].amprows = INT32_MAX; })},
        {"calibration record 1 corkscrews: ",
         WithEdit([](CaseFile& c) { c.calibration[1].corkcols = 1 << 30; })},
    };
    for (const Huge& h : cases) {
        CaseFile back;
        const CaseRead r = ParseCaseFile(h.bytes, back);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(h.field, 0), 0u) << r.error;
    }
}

// Reads element i, counted flat over all dimensions, from behind the block's ndims size fields.
// For the image block that is byte 12 + i.
template <class E>
E Element(const std::vector<unsigned char>& block, int ndims, std::size_t i) {
    E v;
    ah_get(block.data(), ndims, i, &v, sizeof v, 1);
    return v;
}

TEST(CaseBlocks, EveryArrayIsABlockOfSizeFieldsAndElements) {
    const CaseFile c = SampleCase(3, 2);
    synth::CallBlocks b;
    BuildCaseBlocks(c, b);
    EXPECT_EQ(b.x.size(), 4u + 4 * 2);
    EXPECT_EQ(ah_dim(b.x.data(), 0), 2);
    EXPECT_EQ(Element<int32_t>(b.y, 1, 1), c.y[1]);
    EXPECT_EQ(b.image.size(), 12u + 3 * 32 * 32);
    EXPECT_EQ(ah_dim(b.image.data(), 0), 3);
    EXPECT_EQ(Element<uint8_t>(b.image, 3, 3 * 32 * 32 - 1), c.pixels.back());
    EXPECT_EQ(b.xout.size(), 8u + 4 * 6);
    EXPECT_EQ(ah_dim(b.zout.data(), 1), 2);
    EXPECT_EQ(b.beadstatus.size(), 4u + 2);
    EXPECT_EQ(b.threadsused.size(), 4u + 4);
    EXPECT_EQ(b.beadcalibration.size(), 4u + sizeof(CalibrationRecord) * 2);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(b.xcell), b.x.data());
    EXPECT_EQ(reinterpret_cast<unsigned char*>(b.beadcalibrationcell), b.beadcalibration.data());
}

TEST(CaseBlocks, RecordsCarryTheFileFieldsAndPointAtTheirTables) {
    const CaseFile c = SampleCase(1, 2);
    synth::CallBlocks b;
    BuildCaseBlocks(c, b);
    ASSERT_EQ(ah_dim(b.beadcalibration.data(), 0), 2);
    for (std::size_t i = 0; i < 2; ++i) {
        const CaseCalibration& k = c.calibration[i];
        const CalibrationRecord r = ah_get_record(b.beadcalibration.data(), i);
        EXPECT_EQ(r.forgetradius, k.forgetradius);
        EXPECT_EQ(0, std::memcmp(r.reserved, k.reserved.data(), 4));
        // A record's table field points to a pointer to the block, so one dereference yields the
        // block, whose size fields come first.
        const auto* cosband = reinterpret_cast<const unsigned char*>(*r.cosband);
        EXPECT_EQ(ah_dim(cosband, 0), static_cast<int32_t>(k.cosband.size()));
        const auto* cork = reinterpret_cast<const unsigned char*>(*r.corkscrews);
        EXPECT_EQ(ah_dim(cork, 0), k.corkrows);
        EXPECT_EQ(ah_dim(cork, 1), k.corkcols);
        EXPECT_EQ(cork, b.tables[i].corkscrews.bytes.data());
        EXPECT_EQ(b.tables[i].corkscrews.bytes.size(), 8u + 4 * k.corkscrews.size());
        float im;
        // Corkscrews hold two floats per element, real then imaginary, but are read here as single
        // floats. Index 3 is therefore the imaginary part of element 1: -0.5 for bead 0 and -1.5
        // for bead 1.
        ah_get(cork, 2, 3, &im, 4, 1);
        EXPECT_EQ(im, k.corkscrews[3]);
        float last;
        ah_get(*r.Real, 2, k.Real.size() - 1, &last, 4, 1);
        EXPECT_EQ(last, k.Real.back());
        EXPECT_EQ(ah_dim(*r.amplitudes, 1), k.ampcols);
    }
}

}  // namespace
