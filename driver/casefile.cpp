// Writing, validating reading and host blocks of the test-case file. Values are stored in
// the host's byte order, which is little-endian on every platform the libraries run on.
#include "casefile.h"

#include <cstring>
#include <fstream>
#include <initializer_list>

namespace {

// The smallest record in the file: forgetradius, the reserved bytes and seven size fields.
constexpr std::size_t kMinRecordBytes = 9 * 4;

void PutInt(std::vector<unsigned char>& out, int32_t v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

// Appends the raw bytes of the elements without a count, so the caller has to write the size
// fields first.
template <class E>
void PutElements(std::vector<unsigned char>& out, const std::vector<E>& v) {
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    out.insert(out.end(), p, p + v.size() * sizeof(E));
}

// Rows x columns of a shape the writer was given; a negative size holds no elements.
std::size_t ShapeCount(int32_t rows, int32_t cols) {
    // The signs are tested before the casts, since a negative size would turn into a huge unsigned
    // one. Casting each factor first keeps the product out of 32-bit int arithmetic.
    return rows > 0 && cols > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)
                                : 0;
}

// Writes the shape and then zeros in place of results, which ReadOutputShape later skips. A 2 x 3
// output takes 8 bytes of sizes and 24 zero bytes.
void PutOutputShape(std::vector<unsigned char>& out, int32_t rows, int32_t cols) {
    PutInt(out, rows);
    PutInt(out, cols);
    out.insert(out.end(), ShapeCount(rows, cols) * sizeof(float), 0);
}

// The field order must stay the same as in ReadRecord. The table sizes come from the stored rows
// and columns, not from the vectors, so the two have to agree or the reader would take later
// fields from the wrong place.
void PutCalibration(std::vector<unsigned char>& out, const CaseCalibration& k) {
    PutInt(out, k.forgetradius);
    out.insert(out.end(), k.reserved.begin(), k.reserved.end());
    PutInt(out, static_cast<int32_t>(k.cosband.size()));
    PutElements(out, k.cosband);
    PutInt(out, k.amprows);
    PutInt(out, k.ampcols);
    PutElements(out, k.amplitudes);
    PutInt(out, k.corkrows);
    PutInt(out, k.corkcols);
    PutElements(out, k.corkscrews);
    PutInt(out, k.realrows);
    PutInt(out, k.realcols);
    PutElements(out, k.Real);
}

// A read position in the file's bytes and the first error met.
struct Reader {
    // A view only: the caller's bytes must outlive the reader.
    std::span<const unsigned char> bytes;
    std::size_t pos = 0;
    std::string error;
};

// The unsigned subtraction relies on pos never passing the end, so each reader checks the bytes
// left before it advances pos.
std::size_t Left(const Reader& r) {
    return r.bytes.size() - r.pos;
}

// Returns false so that a reader can report and leave in one statement. The callers stop at the
// first false, which keeps a later check from replacing the message.
bool Fail(Reader& r, const std::string& field, const std::string& what) {
    r.error = field + ": " + what;
    return false;
}

bool ReadInt(Reader& r, const std::string& field, int32_t& v) {
    if (Left(r) < 4)
        return Fail(
            r, field,
            "the file ends after " + std::to_string(r.bytes.size()) + " bytes, before this field");
    // Copied rather than read through an int pointer, because pos need not be a multiple of 4: a 1
    // x 3 x 3 image, for instance, puts 9 bytes before the next field. On failure neither v nor
    // pos has changed.
    std::memcpy(&v, r.bytes.data() + r.pos, 4);
    r.pos += 4;
    return true;
}

// Joins the sizes for error messages: 2, 3 and 4 give "2 x 3 x 4". At least one size is required.
std::string ShapeText(const int32_t* dims, int n) {
    std::string s = std::to_string(dims[0]);
    for (int d = 1; d < n; ++d) s += " x " + std::to_string(dims[d]);
    return s;
}

// The element count of a shape, when that many elements of elemsize bytes fit in the bytes
// left; the products are formed so that they cannot overflow.
bool FitCount(Reader& r, const std::string& field, const int32_t* dims, int n, std::size_t elemsize,
              std::size_t& count) {
    count = 0;
    // A zero size makes the shape empty however large the others are. Settling this first also
    // keeps the division by extent below from dividing by zero.
    for (int d = 0; d < n; ++d)
        if (dims[d] == 0) return true;
    const std::size_t capacity = Left(r) / elemsize;
    count = 1;
    for (int d = 0; d < n; ++d) {
        const auto extent = static_cast<std::size_t>(dims[d]);
        // Dividing the capacity asks whether count * extent would exceed it without forming that
        // product. With 100 bytes left and 8-byte elements the capacity is 12; for 4 x 5, 1 is
        // within 12 / 4 = 3, then 4 exceeds 12 / 5 = 2 and the shape is refused.
        if (count > capacity / extent)
            return Fail(r, field,
                        "sizes " + ShapeText(dims, n) + " need more than the " +
                            std::to_string(Left(r)) + " bytes left in the file");
        count *= extent;
    }
    return true;
}

// Reads n size fields, each non-negative, and the count of elements they give.
bool ReadShape(Reader& r, const std::string& field, int n, int32_t* dims, std::size_t elemsize,
               std::size_t& count) {
    for (int d = 0; d < n; ++d) {
        if (!ReadInt(r, field, dims[d])) return false;
        // Negative sizes must be refused here, because FitCount casts them to an unsigned type.
        if (dims[d] < 0)
            return Fail(r, field,
                        "size field " + std::to_string(d + 1) + " is negative (" +
                            std::to_string(dims[d]) + ")");
    }
    // Called after all size fields are consumed, so the bytes left are those available for
    // elements.
    return FitCount(r, field, dims, n, elemsize, count);
}

// Copies `count` checked elements into v.
template <class E>
void TakeElements(Reader& r, std::size_t count, std::vector<E>& v) {
    // Relies on the caller having checked that count elements fit in the bytes left; nothing is
    // checked here. The copy is skipped for an empty vector, whose data pointer may be null.
    v.resize(count);
    if (count != 0) std::memcpy(v.data(), r.bytes.data() + r.pos, count * sizeof(E));
    r.pos += count * sizeof(E);
}

// Reads one size field and then that many elements, the counterpart of a PutInt of the size
// followed by PutElements.
template <class E>
bool ReadVector(Reader& r, const std::string& field, std::vector<E>& v) {
    int32_t length;
    std::size_t count;
    if (!ReadShape(r, field, 1, &length, sizeof(E), count)) return false;
    TakeElements(r, count, v);
    return true;
}

// A table of rows x cols elements of elemsize bytes, stored as floats.
bool ReadTable(Reader& r, const std::string& field, std::size_t elemsize, int32_t& rows,
               int32_t& cols, std::vector<float>& v) {
    int32_t dims[2];
    std::size_t count;
    if (!ReadShape(r, field, 2, dims, elemsize, count)) return false;
    rows = dims[0];
    cols = dims[1];
    // An 8-byte element becomes two floats, so a 2 x 3 corkscrews table has 6 elements but fills v
    // with 12 floats. The rows and columns kept still count elements.
    TakeElements(r, count * (elemsize / sizeof(float)), v);
    return true;
}

// An output array: its shape is kept, its elements are skipped.
bool ReadOutputShape(Reader& r, const std::string& field, int32_t& rows, int32_t& cols) {
    int32_t dims[2];
    std::size_t count;
    if (!ReadShape(r, field, 2, dims, sizeof(float), count)) return false;
    rows = dims[0];
    cols = dims[1];
    // FitCount has already confirmed that these bytes exist, so the skip cannot pass the end.
    r.pos += count * sizeof(float);
    return true;
}

// Pixels take one byte each, so the element count of the three sizes is also the byte count.
bool ReadImage(Reader& r, CaseFile& c) {
    int32_t dims[3];
    std::size_t count;
    if (!ReadShape(r, "image", 3, dims, 1, count)) return false;
    c.images = dims[0];
    c.rows = dims[1];
    c.cols = dims[2];
    TakeElements(r, count, c.pixels);
    return true;
}

// The index b serves only to name the record in error messages, counting from 0.
bool ReadRecord(Reader& r, std::size_t b, CaseCalibration& k) {
    const std::string field = "calibration record " + std::to_string(b);
    if (!ReadInt(r, field + " forgetradius", k.forgetradius)) return false;
    if (Left(r) < k.reserved.size())
        return Fail(
            r, field,
            "the file ends after " + std::to_string(r.bytes.size()) + " bytes, inside the record");
    std::memcpy(k.reserved.data(), r.bytes.data() + r.pos, k.reserved.size());
    r.pos += k.reserved.size();
    // The && chain reads the fields in file order and stops at the first failure. The numbers 4
    // and 8 are bytes per element: one float for amplitudes and Real, two for corkscrews.
    return ReadVector(r, field + " cosband", k.cosband) &&
           ReadTable(r, field + " amplitudes", 4, k.amprows, k.ampcols, k.amplitudes) &&
           ReadTable(r, field + " corkscrews", 8, k.corkrows, k.corkcols, k.corkscrews) &&
           ReadTable(r, field + " Real", 4, k.realrows, k.realcols, k.Real);
}

bool ReadCalibration(Reader& r, CaseFile& c) {
    const std::string field = "calibration records";
    int32_t n;
    if (!ReadInt(r, field, n)) return false;
    if (n < 0) return Fail(r, field, "the count is negative (" + std::to_string(n) + ")");
    // Bounds the count before the resize, so a wrong count cannot ask for a huge allocation. With
    // 80 bytes left, 80 / 36 allows 2 records and a count of 3 is refused.
    if (static_cast<std::size_t>(n) > Left(r) / kMinRecordBytes)
        return Fail(r, field,
                    std::to_string(n) + " records need more than the " + std::to_string(Left(r)) +
                        " bytes left in the file");
    c.calibration.resize(n);
    for (std::size_t b = 0; b < c.calibration.size(); ++b)
        if (!ReadRecord(r, b, c.calibration[b])) return false;
    return true;
}

// The sequence here defines the layout and has to match SerializeCaseFile field by field. Bytes
// after threadsused are not an error; ParseCaseFile reports how far the reading got.
bool ReadFields(Reader& r, CaseFile& c) {
    return ReadVector(r, "x", c.x) && ReadVector(r, "y", c.y) && ReadInt(r, "cross", c.cross) &&
           ReadInt(r, "crossthickness", c.crossthickness) && ReadImage(r, c) &&
           ReadOutputShape(r, "xout", c.xoutrows, c.xoutcols) &&
           ReadOutputShape(r, "yout", c.youtrows, c.youtcols) &&
           ReadOutputShape(r, "zout", c.zoutrows, c.zoutcols) && ReadCalibration(r, c) &&
           ReadVector(r, "beadstatus", c.beadstatus) && ReadVector(r, "threadsused", c.threadsused);
}

// A surplus over the beads of x is accepted; only a shortage fails.
bool CoversBeads(Reader& r, const std::string& field, std::size_t have, std::size_t beads) {
    if (have >= beads) return true;
    return Fail(
        r, field,
        std::to_string(have) + " present, fewer than the " + std::to_string(beads) + " beads of x");
}

// The text in `of` says in the message where the needed count comes from.
bool CoversCount(Reader& r, const std::string& field, std::size_t have, std::size_t need,
                 const std::string& of) {
    if (have >= need) return true;
    return Fail(
        r, field,
        std::to_string(have) + " elements, fewer than " + of + " = " + std::to_string(need));
}

// The counts one Vandrel call and the printout rely on.
bool CheckCounts(Reader& r, const CaseFile& c) {
    const std::size_t beads = c.x.size();
    const std::size_t pairs = static_cast<std::size_t>(c.images) * beads;
    // xout must cover images x beads, but yout and zout are measured against xout itself. With 2
    // images and 3 beads, an xout of 4 x 2 passes with 8 elements, and yout and zout then need 8
    // as well, not 6.
    const std::size_t lines = ShapeCount(c.xoutrows, c.xoutcols);
    if (c.threadsused.empty())
        return Fail(r, "threadsused", "no element to receive the work items per block");
    return CoversBeads(r, "y", c.y.size(), beads) &&
           CoversBeads(r, "calibration records", c.calibration.size(), beads) &&
           CoversBeads(r, "beadstatus", c.beadstatus.size(), beads) &&
           CoversCount(r, "xout", lines, pairs, "images x beads") &&
           CoversCount(r, "yout", ShapeCount(c.youtrows, c.youtcols), lines,
                       "the elements of xout") &&
           CoversCount(r, "zout", ShapeCount(c.zoutrows, c.zoutcols), lines,
                       "the elements of xout");
}

// A block of the given size fields followed by `bytes` bytes of elements (zeros when
// `elements` is null).
std::vector<unsigned char> MakeBlock(std::initializer_list<int32_t> dims, const void* elements,
                                     std::size_t bytes) {
    // Four bytes per size field, then the elements, all zeroed at first. Sizes {2, 3} with 24
    // bytes of floats give a block of 32 bytes.
    std::vector<unsigned char> block(4 * dims.size() + bytes, 0);
    int d = 0;
    for (int32_t v : dims) ah_set_dim(block.data(), d++, v);
    if (elements != nullptr && bytes != 0)
        std::memcpy(block.data() + 4 * dims.size(), elements, bytes);
    return block;
}

template <class E>
std::vector<unsigned char> VectorBlock(const std::vector<E>& v) {
    return MakeBlock({static_cast<int32_t>(v.size())}, v.data(), v.size() * sizeof(E));
}

// The byte count comes from v, not from rows x cols, which lets corkscrews, with two floats per
// element, use the same function.
std::vector<unsigned char> TableBlock(int32_t rows, int32_t cols, const std::vector<float>& v) {
    return MakeBlock({rows, cols}, v.data(), v.size() * sizeof(float));
}

// The elements start as zeros, since the file's output values are not kept when it is read.
std::vector<unsigned char> OutputBlock(int32_t rows, int32_t cols) {
    return MakeBlock({rows, cols}, nullptr, ShapeCount(rows, cols) * sizeof(float));
}

void BuildRecords(const CaseFile& c, synth::CallBlocks& b) {
    const std::size_t n = c.calibration.size();
    // All table slots are created before the loop, so the vector does not grow and move its
    // elements while records are being built from them.
    b.tables.assign(n, {});
    b.beadcalibration =
        MakeBlock({static_cast<int32_t>(n)}, nullptr, n * sizeof(CalibrationRecord));
    for (std::size_t i = 0; i < n; ++i) {
        const CaseCalibration& k = c.calibration[i];
        synth::VandrelTableBlocks& t = b.tables[i];
        t.cosband.bytes = VectorBlock(k.cosband);
        t.amplitudes.bytes = TableBlock(k.amprows, k.ampcols, k.amplitudes);
        t.corkscrews.bytes = TableBlock(k.corkrows, k.corkcols, k.corkscrews);
        t.Real.bytes = TableBlock(k.realrows, k.realcols, k.Real);
        // The four blocks of t must be filled before the record is made from t.
        CalibrationRecord record = synth::VandrelRecord(t, k.forgetradius);
        // Comes after VandrelRecord so that the reserved bytes of the case end up in the record,
        // whatever it put there.
        std::memcpy(record.reserved, k.reserved.data(), sizeof record.reserved);
        ah_put_record(b.beadcalibration.data(), i, &record);
    }
}

}  // namespace

// Writes the fields in the order ReadFields expects. Nothing is validated here: counts of plain
// vectors come from the vectors, while the image and table sizes are taken from the case as given.
std::vector<unsigned char> SerializeCaseFile(const CaseFile& c) {
    std::vector<unsigned char> out;
    PutInt(out, static_cast<int32_t>(c.x.size()));
    PutElements(out, c.x);
    PutInt(out, static_cast<int32_t>(c.y.size()));
    PutElements(out, c.y);
    PutInt(out, c.cross);
    PutInt(out, c.crossthickness);
    PutInt(out, c.images);
    PutInt(out, c.rows);
    PutInt(out, c.cols);
    PutElements(out, c.pixels);
    PutOutputShape(out, c.xoutrows, c.xoutcols);
    PutOutputShape(out, c.youtrows, c.youtcols);
    PutOutputShape(out, c.zoutrows, c.zoutcols);
    PutInt(out, static_cast<int32_t>(c.calibration.size()));
    for (const CaseCalibration& k : c.calibration) PutCalibration(out, k);
    PutInt(out, static_cast<int32_t>(c.beadstatus.size()));
    PutElements(out, c.beadstatus);
    PutInt(out, static_cast<int32_t>(c.threadsused.size()));
    PutElements(out, c.threadsused);
    return out;
}

bool WriteCaseFile(const std::string& path, const CaseFile& c) {
    const std::vector<unsigned char> bytes = SerializeCaseFile(c);
    // Binary mode prevents newline translation of the raw bytes, and trunc discards an earlier,
    // possibly longer file.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffered bytes, so a failure in that last write also
    // gives false. A file that could not be opened leaves the stream failed and gives false too.
    f.close();
    return static_cast<bool>(f);
}

CaseRead ParseCaseFile(std::span<const unsigned char> bytes, CaseFile& out) {
    Reader r{bytes, 0, {}};
    // Clears whatever out held before. After a failed parse it keeps the fields read up to the
    // error, so callers should look at ok first.
    out = CaseFile{};
    CaseRead result;
    // The counts are checked only after every field has been read, since they compare fields from
    // both ends of the file.
    result.ok = ReadFields(r, out) && CheckCounts(r, out);
    // The position reached: the end of the last field on success, or the place where reading
    // stopped on a read error.
    result.consumed = r.pos;
    result.error = r.error;
    return result;
}

void BuildCaseBlocks(const CaseFile& c, synth::CallBlocks& b) {
    b.x = VectorBlock(c.x);
    b.y = VectorBlock(c.y);
    b.image = MakeBlock({c.images, c.rows, c.cols}, c.pixels.data(), c.pixels.size());
    b.xout = OutputBlock(c.xoutrows, c.xoutcols);
    b.yout = OutputBlock(c.youtrows, c.youtcols);
    b.zout = OutputBlock(c.zoutrows, c.zoutcols);
    BuildRecords(c, b);
    b.beadstatus = VectorBlock(c.beadstatus);
    b.threadsused = VectorBlock(c.threadsused);
    // Comes last because the assignments above replace the storage of the blocks.
    b.PointCells();
}
