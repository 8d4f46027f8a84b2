// The host blocks of a Vandrel batch, as a caller builds them.
#include "vandrelbatch.h"

namespace {

// Turns a case into the byte blocks a call reads and writes, each holding its size fields and then
// its elements. BuildCallBlocks copies the inputs, fills the images x beads outputs with
// kUnwritten, has BuildRecords make the tables and the records that refer to them, and points the
// handle cells once the blocks exist.
template <class E>
std::vector<unsigned char> VectorBlock(const std::vector<E>& v) {
    return synth::MakeBlock<E>({static_cast<int32_t>(v.size())}, v).bytes;
}

std::vector<unsigned char> OutputBlock(int rows, int cols) {
    return synth::MakeBlock<float>({rows, cols}, std::vector<float>(static_cast<std::size_t>(rows) * cols, kUnwritten))
        .bytes;
}

// Every bead's table blocks, and the cluster of records pointing at them, packed from byte 4.
void BuildRecords(const VandrelCase& c, CallBlocks& b) {
    const std::size_t nb = c.calibration.size();
    b.tables.clear();
    // Room for nb elements up front keeps push_back from moving tables that earlier records
    // already refer to.
    b.tables.reserve(nb);
    // The offset of element nb, one past the last, is the block's whole size.
    b.beadcalibration.assign(ah_offset(1, nb, sizeof(CalibrationRecord)), 0);
    ah_set_dim(b.beadcalibration.data(), 0, static_cast<int32_t>(nb));
    for (std::size_t k = 0; k < nb; ++k) {
        b.tables.push_back(synth::MakeVandrelBlocks(c.calibration[k]));
        const CalibrationRecord r = synth::VandrelRecord(b.tables.back(), c.calibration[k].forgetradius);
        ah_put_record(b.beadcalibration.data(), k, &r);
    }
}

}  // namespace

void BuildCallBlocks(const VandrelCase& c, CallBlocks& b) {
    // Outputs are sized from x and records from calibration, so a case needs equal lengths in
    // both.
    const int nb = static_cast<int>(c.x.size());
    b.x = VectorBlock(c.x);
    b.y = VectorBlock(c.y);
    b.image = synth::MakeBlock<uint8_t>({c.images, c.rows, c.cols}, c.pixels).bytes;
    b.xout = OutputBlock(c.images, nb);
    b.yout = OutputBlock(c.images, nb);
    b.zout = OutputBlock(c.images, nb);
    BuildRecords(c, b);
    b.beadstatus = VectorBlock(c.beadstatus);
    b.threadsused = VectorBlock(std::vector<float>{-1.0f});
    b.PointCells();
}
