// Formats other than BMP fail cleanly until their codecs are linked in.
#include "formats.h"
#include "inspect.h"
#include "pdf_file.h"
#include "tiff_file.h"

namespace imvara {
// Writes nothing to the sink before it returns false, so a caller sees no partial output.
bool EncodePng(const ImageView&, ByteSink&) { return false; }
bool EncodeJpeg(const ImageView&, const EncodeOptions&, ByteSink&) { return false; }
// Leaves the output bytes as the caller passed them.
bool EncodeTiff(const ImageView&, Compression, const EncodeOptions&, Bytes*) { return false; }
// Each inspector here reads nothing from the file and leaves the FileInfo as the caller set it.
bool InspectPng(RandomReader&, FileInfo*) { return false; }
bool InspectJpeg(RandomReader&, FileInfo*) { return false; }
bool InspectTiff(RandomReader&, FileInfo*) { return false; }
bool InspectPdf(RandomReader&, FileInfo*) { return false; }
bool TiffFile::Read(RandomReader&) { return false; }
bool TiffFile::LoadPage(RandomReader&, std::size_t, TiffPage*) const { return false; }
bool LayOutTiffPage(const TiffPage&, std::uint64_t, bool, Bytes*, std::uint64_t*, std::uint64_t*) { return false; }
// Writes nothing, so the buffer keeps whatever it held.
void PutTiff32(std::uint8_t*, std::uint32_t, bool) {}
bool MakePdfImage(const ImageView&, FormatCode, const EncodeOptions&, PdfImage*) { return false; }
// Returns empty bytes, which is the only sign of failure this signature allows.
Bytes NewPdfDocument(const PdfImage&) { return {}; }
bool PdfDocument::Read(RandomReader&) { return false; }
// Returns false without touching the output bytes.
bool PdfDocument::MakeUpdate(RandomReader&, const PdfImage&, std::uint32_t, Bytes*) { return false; }
}  // namespace imvara
