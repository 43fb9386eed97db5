#include "group4.h"

#include <vector>

#include "formats.h"

namespace imvara {
namespace {

struct Code {
    std::uint16_t bits;
    std::uint8_t length;
};

// Run-length codes of T.4: terminating codes for runs 0 to 63, make-up codes
// for 64 to 1728 in steps of 64, then the shared make-up codes for 1792 to
// 2560. Index 63 + run / 64 finds a make-up code.
constexpr Code kWhite[64 + 27 + 13] = {
    {0x35, 8},  {0x7, 6},   {0x7, 4},   {0x8, 4},   {0xB, 4},   {0xC, 4},   {0xE, 4},   {0xF, 4},
    {0x13, 5},  {0x14, 5},  {0x7, 5},   {0x8, 5},   {0x8, 6},   {0x3, 6},   {0x34, 6},  {0x35, 6},
    {0x2A, 6},  {0x2B, 6},  {0x27, 7},  {0xC, 7},   {0x8, 7},   {0x17, 7},  {0x3, 7},   {0x4, 7},
    {0x28, 7},  {0x2B, 7},  {0x13, 7},  {0x24, 7},  {0x18, 7},  {0x2, 8},   {0x3, 8},   {0x1A, 8},
    {0x1B, 8},  {0x12, 8},  {0x13, 8},  {0x14, 8},  {0x15, 8},  {0x16, 8},  {0x17, 8},  {0x28, 8},
    {0x29, 8},  {0x2A, 8},  {0x2B, 8},  {0x2C, 8},  {0x2D, 8},  {0x4, 8},   {0x5, 8},   {0xA, 8},
    {0xB, 8},   {0x52, 8},  {0x53, 8},  {0x54, 8},  {0x55, 8},  {0x24, 8},  {0x25, 8},  {0x58, 8},
    {0x59, 8},  {0x5A, 8},  {0x5B, 8},  {0x4A, 8},  {0x4B, 8},  {0x32, 8},  {0x33, 8},  {0x34, 8},
    {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},  {0x64, 8},  {0x65, 8},
    {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},  {0xD3, 9},  {0xD4, 9},  {0xD5, 9},
    {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},  {0xDA, 9},  {0xDB, 9},  {0x98, 9},  {0x99, 9},
    {0x9A, 9},  {0x18, 6},  {0x9B, 9},  {0x8, 11},  {0xC, 11},  {0xD, 11},  {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};
constexpr Code kBlack[64 + 27 + 13] = {
    {0x37, 10}, {0x2, 3},   {0x3, 2},   {0x2, 2},   {0x3, 3},   {0x3, 4},   {0x2, 4},   {0x3, 5},
    {0x5, 6},   {0x4, 6},   {0x4, 7},   {0x5, 7},   {0x7, 7},   {0x4, 8},   {0x7, 8},   {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x8, 10},  {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
    {0xF, 10},  {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6C, 13},
    {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13},
    {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13},
    {0x5B, 13}, {0x64, 13}, {0x65, 13}, {0x8, 11},  {0xC, 11},  {0xD, 11},  {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};

const Code kPass = {0x1, 4};
const Code kHorizontal = {0x1, 3};
// Vertical modes by a1 - b1, from -3 to 3.
const Code kVertical[7] = {{0x2, 7}, {0x2, 6}, {0x2, 3}, {0x1, 1}, {0x3, 3}, {0x3, 6}, {0x3, 7}};

// Coded rows go to the sink in pieces of about this size.
constexpr std::size_t kPieceBytes = 16 * 1024;

class BitWriter {
public:
    explicit BitWriter(ByteSink& sink) : sink_(sink) { out_.reserve(kPieceBytes + 64); }
    void Put(Code code) {
        accumulator_ = accumulator_ << code.length | code.bits;
        held_ += code.length;
        while (held_ >= 8) {
            held_ -= 8;
            out_.push_back(std::uint8_t(accumulator_ >> held_));
        }
    }
    void Run(const Code* table, std::uint32_t run) {
        while (run >= 2624) {
            Put(table[63 + 2560 / 64]);
            run -= 2560;
        }
        if (run >= 64) {
            Put(table[63 + run / 64]);
            run %= 64;
        }
        Put(table[run]);
    }
    // Hands the whole bytes coded so far to the sink once there are enough
    // of them; false when the sink failed.
    bool Pass() {
        if (out_.size() < kPieceBytes) return true;
        return Drain();
    }
    // Pads the last byte with zeros and hands everything on.
    bool Finish() {
        if (held_ > 0) out_.push_back(std::uint8_t(accumulator_ << (8 - held_)));
        held_ = 0;
        return Drain();
    }

private:
    bool Drain() {
        const bool ok = out_.empty() || sink_.Write(out_.data(), out_.size());
        out_.clear();
        return ok;
    }

    ByteSink& sink_;
    Bytes out_;
    std::uint32_t accumulator_ = 0;  // the low held_ bits are pending
    int held_ = 0;
};

// The changing elements of a row (a set bit black): the positions where the
// colour differs from the pixel before (white before the first), then width
// three times so that every search ends.
void Changes(const std::uint8_t* row, std::uint32_t width, std::vector<std::uint32_t>* out) {
    out->clear();
    bool black = false;
    for (std::uint32_t x = 0; x < width;) {
        const std::uint8_t byte = row[x / 8];
        if ((x & 7) == 0 && byte == (black ? 0xFF : 0x00) && x + 8 <= width) {
            x += 8;
            continue;
        }
        if (bool(byte >> (7 - (x & 7)) & 1) != black) {
            out->push_back(x);
            black = !black;
        }
        ++x;
    }
    out->insert(out->end(), 3, width);
}

}  // namespace

bool EncodeGroup4(const ImageView& image, ByteSink& sink) {
    if (image.kind != PixelKind::Bilevel || image.width == 0) return false;
    BitWriter bits(sink);
    Bytes row(image.stride);
    std::vector<std::uint32_t> reference, coding;
    reference.assign(3, image.width);  // an all-white line above the first
    const std::int64_t width = image.width;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        BilevelRowSetIsBlack(image, y, row.data());
        Changes(row.data(), image.width, &coding);
        // a0 starts before the first pixel, white. Changing elements at
        // even indices turn black, at odd ones white.
        std::int64_t a0 = -1;
        bool black = false;
        std::size_t ia = 0, ib = 0;
        while (a0 < width) {
            while (std::int64_t(coding[ia]) <= a0) ++ia;
            while (std::int64_t(reference[ib]) <= a0) ++ib;
            // b1: the first change right of a0 to the colour opposite a0's.
            std::size_t j = ib;
            if ((j % 2 == 0) == black) ++j;
            const std::int64_t a1 = coding[ia], b1 = reference[j], b2 = reference[j + 1];
            if (b2 < a1) {
                bits.Put(kPass);
                a0 = b2;
            } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
                bits.Put(kVertical[a1 - b1 + 3]);
                a0 = a1;
                black = !black;
            } else {
                const std::int64_t a2 = coding[ia + 1];
                const std::int64_t start = a0 < 0 ? 0 : a0;
                bits.Put(kHorizontal);
                bits.Run(black ? kBlack : kWhite, std::uint32_t(a1 - start));
                bits.Run(black ? kWhite : kBlack, std::uint32_t(a2 - a1));
                a0 = a2;
            }
        }
        reference.swap(coding);
        if (!bits.Pass()) return false;
    }
    // EOFB: two EOL codes.
    bits.Put({0x1, 12});
    bits.Put({0x1, 12});
    return bits.Finish();
}

}  // namespace imvara
