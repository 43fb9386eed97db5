#include "writer.h"

#include "inspect.h"
#include "pdf_write.h"
#include "tiff_file.h"

namespace imvara {
namespace {

// Replaces (or creates) the file through a new file in the same folder and
// an atomic rename: the name always holds either the old file or the new.
Result ReplaceWith(FileSystem& files, const std::wstring& name, const Bytes& bytes) {
    std::unique_ptr<NewFile> file = files.CreateBeside(name);
    if (!file) return Result::CannotOpen;
    if (!file->WriteAt(0, bytes.data(), bytes.size()) || !file->Flush() || !file->Commit())
        return Result::WriteFailed;
    return Result::Ok;
}

// Writes in order from the start of a new file through a buffer, so that an
// encoder's small writes become few large ones; a large write goes through
// as it is.
class BufferedFileSink final : public ByteSink {
public:
    explicit BufferedFileSink(UpdateFile& file) : file_(file, 0) { buffer_.reserve(kSize); }
    bool Write(const void* data, std::size_t size) override {
        if (buffer_.size() + size > kSize && !Drain()) return false;
        if (size >= kSize) return file_.Write(data, size);
        const auto* p = static_cast<const std::uint8_t*>(data);
        buffer_.insert(buffer_.end(), p, p + size);
        return true;
    }
    bool Drain() {
        const bool ok = buffer_.empty() || file_.Write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kSize = 256 * 1024;
    FileTailSink file_;
    Bytes buffer_;
};

// Replaces (or creates) the file with what an encoder writes straight into
// the new file: the encoded image is never held whole in memory.
template <typename Encode>
Result ReplaceByEncoding(FileSystem& files, const std::wstring& name, Encode encode) {
    std::unique_ptr<NewFile> file = files.CreateBeside(name);
    if (!file) return Result::CannotOpen;
    BufferedFileSink sink(*file);
    if (!encode(sink) || !sink.Drain() || !file->Flush() || !file->Commit())
        return Result::WriteFailed;
    return Result::Ok;
}

// Appends bytes to an existing file and flushes them; on any failure the
// file is cut back to its old length.
bool AppendBytes(UpdateFile& file, std::uint64_t oldSize, const Bytes& bytes) {
    if (file.WriteAt(oldSize, bytes.data(), bytes.size()) && file.Flush()) return true;
    file.Truncate(oldSize);
    file.Flush();
    return false;
}

// A new directory after everything in the file; the old last directory is
// pointed at it only once its data is on disk, so an interruption leaves the
// old pages as they were (with unreferenced bytes after them).
Result AppendTiffPage(UpdateFile& file, const TiffFile& tiff, const TiffPage& page) {
    const std::uint64_t oldSize = file.Size();
    const std::uint64_t base = oldSize + (oldSize & 1);  // directories start on a word boundary
    Bytes bytes(std::size_t(base - oldSize), 0);
    Bytes laid;
    std::uint64_t directory = 0, nextPointer = 0;
    if (!LayOutTiffPage(page, base, tiff.BigEndian(), &laid, &directory, &nextPointer))
        return Result::WriteFailed;
    bytes.insert(bytes.end(), laid.begin(), laid.end());
    if (!AppendBytes(file, oldSize, bytes)) return Result::WriteFailed;
    std::uint8_t link[4];
    PutTiff32(link, std::uint32_t(directory), tiff.BigEndian());
    if (!file.WriteAt(tiff.LastNextPointer(), link, 4) || !file.Flush()) {
        // The old end of the chain again, then the old length.
        const std::uint8_t end[4] = {0, 0, 0, 0};
        file.WriteAt(tiff.LastNextPointer(), end, 4);
        file.Flush();
        file.Truncate(oldSize);
        file.Flush();
        return Result::WriteFailed;
    }
    return Result::Ok;
}

// A new file with the old pages around the new one, each old page's entries
// and compressed strips copied as they are; it replaces the old file by
// rename.
Result InsertTiffPage(FileSystem& files, const std::wstring& name,
                      std::unique_ptr<UpdateFile> oldFile, const TiffFile& tiff,
                      const TiffPage& page, std::size_t position) {
    RandomReader& old = *oldFile;
    std::unique_ptr<NewFile> out = files.CreateBeside(name);
    if (!out) return Result::CannotOpen;
    const bool big = tiff.BigEndian();
    std::uint8_t header[8] = {
        std::uint8_t(big ? 'M' : 'I'), std::uint8_t(big ? 'M' : 'I'), 0, 0, 0, 0, 0, 0};
    header[big ? 3 : 2] = 42;
    if (!out->WriteAt(0, header, 8)) return Result::WriteFailed;
    std::uint64_t end = 8;
    std::uint64_t pointer = 4;  // where the next directory's offset goes
    const std::size_t total = tiff.PageCount() + 1;
    for (std::size_t i = 0; i < total; ++i) {
        TiffPage loaded;
        const TiffPage* current = &page;
        if (i != position) {
            if (!tiff.LoadPage(old, i < position ? i : i - 1, &loaded)) return Result::Unreadable;
            current = &loaded;
        }
        Bytes laid;
        std::uint64_t directory = 0, nextPointer = 0;
        if (!LayOutTiffPage(*current, end, big, &laid, &directory, &nextPointer))
            return Result::WriteFailed;
        std::uint8_t link[4];
        PutTiff32(link, std::uint32_t(directory), big);
        if (!out->WriteAt(end, laid.data(), laid.size()) || !out->WriteAt(pointer, link, 4))
            return Result::WriteFailed;
        pointer = nextPointer;
        end += laid.size();
    }
    // The old file is closed before the new one takes its name.
    oldFile.reset();
    if (!out->Flush() || !out->Commit()) return Result::WriteFailed;
    return Result::Ok;
}

Result WriteTiff(FileSystem& files, const std::wstring& name, const ImageView& image,
                 const WriteRequest& request, FormatCode format) {
    EncodeOptions options;
    options.quality = request.quality;
    Bytes encoded;
    if (!EncodeTiff(image, CompressionFor(format, image.kind), options, &encoded))
        return Result::WriteFailed;
    if (request.mode == WriteMode::Replace) return ReplaceWith(files, name, encoded);

    const Presence presence = files.Probe(name);
    if (presence == Presence::Error) return Result::CannotOpen;
    if (presence == Presence::Missing) return ReplaceWith(files, name, encoded);

    // The new page as a container page, from the single-page file just made.
    MemoryReader encodedReader(encoded.data(), encoded.size());
    TiffFile single;
    TiffPage page;
    if (!single.Read(encodedReader) || !single.LoadPage(encodedReader, 0, &page))
        return Result::WriteFailed;

    std::unique_ptr<UpdateFile> file = files.OpenUpdate(name);
    if (!file) return Result::CannotOpen;
    TiffFile tiff;
    if (!tiff.Read(*file) || tiff.PageCount() >= kMostTiffPages) return Result::Unreadable;
    if (request.mode == WriteMode::Append || request.position >= tiff.PageCount())
        return AppendTiffPage(*file, tiff, page);
    return InsertTiffPage(files, name, std::move(file), tiff, page, request.position);
}

// A new document through a new file beside the old one; a page added to an
// existing document by an incremental update after its end, flushed, or on
// any failure the file cut back to its old length.
Result WritePdf(FileSystem& files, const std::wstring& name, const ImageView& image,
                const WriteRequest& request, FormatCode format) {
    EncodeOptions options;
    options.quality = request.quality;
    PdfImage page;
    if (!MakePdfImage(image, format, options, &page)) return Result::WriteFailed;
    if (request.mode != WriteMode::Replace) {
        const Presence presence = files.Probe(name);
        if (presence == Presence::Error) return Result::CannotOpen;
        if (presence == Presence::Present) {
            std::unique_ptr<UpdateFile> file = files.OpenUpdate(name);
            if (!file) return Result::CannotOpen;
            PdfDocument document(*file);
            const Result opened = document.Open();
            if (opened != Result::Ok) return opened;
            const std::uint32_t position =
                request.mode == WriteMode::Append ? UINT32_MAX : request.position;
            const std::uint64_t oldSize = document.FileSize();
            FileTailSink sink(*file, oldSize);
            Result result = WritePdfUpdate(document, page, position, sink);
            if (result == Result::Ok && !file->Flush()) result = Result::WriteFailed;
            if (result != Result::Ok && sink.Position() != oldSize) {
                file->Truncate(oldSize);
                file->Flush();
            }
            return result;
        }
    }
    std::unique_ptr<NewFile> file = files.CreateBeside(name);
    if (!file) return Result::CannotOpen;
    FileTailSink sink(*file, 0);
    if (!WriteNewPdfDocument(page, sink) || !file->Flush() || !file->Commit())
        return Result::WriteFailed;
    return Result::Ok;
}

}  // namespace

Result WriteImage(FileSystem& files, const std::wstring& name, const ImageView& image,
                  const WriteRequest& request) {
    const FormatCode format =
        request.format == FormatCode::ByExtension ? FormatForName(name) : request.format;
    EncodeOptions options;
    options.quality = request.quality;
    // Formats that hold one image are replaced in every mode.
    switch (ContainerOf(format)) {
    case Container::Bmp:
        return ReplaceByEncoding(files, name, [&](ByteSink& s) { return EncodeBmp(image, s); });
    case Container::Png:
        return ReplaceByEncoding(files, name, [&](ByteSink& s) { return EncodePng(image, s); });
    case Container::Jpeg:
        return ReplaceByEncoding(files, name,
                                 [&](ByteSink& s) { return EncodeJpeg(image, options, s); });
    case Container::Tiff: return WriteTiff(files, name, image, request, format);
    case Container::Pdf: return WritePdf(files, name, image, request, format);
    }
    return Result::BadArgument;
}

Result InspectFileByName(FileSystem& files, const std::wstring& name, FileInfo* info) {
    std::unique_ptr<RandomReader> file = files.OpenRead(name);
    if (!file) return Result::Unreadable;
    return InspectFile(*file, info) ? Result::Ok : Result::Unreadable;
}

bool InspectFile(RandomReader& file, FileInfo* info) {
    using Inspector = bool (*)(RandomReader&, FileInfo*);
    for (Inspector inspect : {InspectBmp, InspectPng, InspectJpeg, InspectTiff, InspectPdf}) {
        FileInfo found;
        if (inspect(file, &found)) {
            found.fileSize = file.Size();
            *info = found;
            return true;
        }
    }
    return false;
}

}  // namespace imvara
