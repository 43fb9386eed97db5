// Rows deflated as one zlib stream, a run of rows at a time on a few
// threads, for the formats whose data is a single zlib stream (PDF Flate,
// PNG image data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "bytes.h"

struct libdeflate_compressor;

namespace imvara {

// A libdeflate compressor, freed with its owner.
struct DeflateCompressorFree {
    void operator()(libdeflate_compressor* compressor) const;
};
using UniqueDeflateCompressor = std::unique_ptr<libdeflate_compressor, DeflateCompressorFree>;

// The memory a libdeflate compressor at level touches while it works (its
// match finder's tables and its store of matches), measured: what a thread
// that compresses costs beside its buffers.
constexpr std::size_t DeflateCompressorBytes(int level) {
    return level <= 1 ? 280 * 1024 : 440 * 1024;
}

// Makes the zlib stream of `rows` rows of `rowBytes` bytes each through
// libdeflate at `level`, in runs of rows as large as the page's work budget
// allows, on as many threads as it holds. makeRow(y, out) writes row y's bytes into out; it
// is called on several threads at once, for rows of different runs. Each run
// is handed to deliver in order as soon as the runs before it have been, on
// whichever thread finished it: the first piece begins with the stream's
// header and the last ends with its checksum, so the pieces joined are the
// whole stream. Only a few runs wait at a time; nothing holds a copy of all
// the rows. False when a thread could not do its share or deliver failed.
// With oneThread the rows are made in order on the calling thread (rows
// that arrive while the page is written come only so).
bool DeflateRuns(std::size_t rows, std::size_t rowBytes, int level,
                 const std::function<void(std::size_t y, std::uint8_t* out)>& makeRow,
                 const std::function<bool(const Bytes& piece)>& deliver, bool oneThread = false);

}  // namespace imvara
