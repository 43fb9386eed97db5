#include "writer.h"

#include "inspect.h"
#include "pdf_write.h"
#include "tiff_file.h"

namespace imvara {
namespace {

// The first bytes of a file read at once: every format's header, and the
// objects a PDF writer puts first.
constexpr std::size_t kHeadSize = 8 * 1024;

// Writes in order from `start` through a buffer of bufferBytes, so that an
// encoder's small writes become few large ones; a large write goes through
// as it is.
class BufferedFileSink final : public ByteSink {
public:
    BufferedFileSink(UpdateFile& file, std::size_t bufferBytes, std::uint64_t start = 0)
        : file_(file, start), size_limit_(bufferBytes) {
        buffer_.reserve(size_limit_);
    }
    bool Write(const void* data, std::size_t size) override {
        if (buffer_.size() + size > size_limit_ && !Drain()) return false;
        if (size >= size_limit_) return file_.Write(data, size);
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
    FileTailSink file_;
    const std::size_t size_limit_;
    Bytes buffer_;
};

// Replaces (or creates) the file with what an encoder writes straight into
// the new file: the encoded image is never held whole in memory.
template <typename Encode>
Result ReplaceByEncoding(FileSystem& files, const std::wstring& name, const ImageView& image,
                         Encode encode) {
    std::unique_ptr<NewFile> file = files.CreateBeside(name);
    if (!file) return Result::CannotOpen;
    BufferedFileSink sink(*file, FileBufferBytes(image));
    if (!encode(sink) || !sink.Drain() || !file->Flush()) return Result::WriteFailed;
    return file->Commit();
}

// A new directory after everything in the file; the old last directory is
// pointed at it only once its data is on disk, so an interruption leaves the
// old pages as they were (with unreferenced bytes after them).
Result AppendTiffPage(UpdateFile& file, TiffFile& tiff, RandomReader& source,
                      const TiffPage& page) {
    const std::uint64_t oldSize = file.Size();
    const std::uint64_t base = oldSize + (oldSize & 1);  // directories start on a word boundary
    TiffLayout layout;
    if (!LayOutTiffPage(page, base, tiff.Form(), &layout)) return Result::TooLarge;
    if (!WriteTiffPage(source, page, layout, oldSize, file) || !file.Flush()) {
        file.Truncate(oldSize);
        file.Flush();
        return Result::WriteFailed;
    }
    std::uint8_t link[8];
    const std::size_t linkSize = tiff.Form().OffsetSize();
    PutTiffOffset(link, layout.directoryOffset, tiff.Form());
    if (!file.WriteAt(tiff.LastNextPointer(), link, linkSize) || !file.Flush()) {
        // The old end of the chain again, then the old length.
        const std::uint8_t end[8] = {};
        file.WriteAt(tiff.LastNextPointer(), end, linkSize);
        file.Flush();
        file.Truncate(oldSize);
        file.Flush();
        return Result::WriteFailed;
    }
    tiff.Appended(file, layout.directoryOffset, layout.nextPointerOffset);
    return Result::Ok;
}

// A new file with the old pages around the new one, each old page's entries
// and compressed strips copied as they are, in the old file's form; it
// replaces the old file by rename. Its size is known before anything is
// written, so a file that would pass the form's limit is refused at once.
Result InsertTiffPage(FileSystem& files, const std::wstring& name,
                      std::unique_ptr<UpdateFile> oldFile, const TiffFile& tiff,
                      RandomReader& newSource, const TiffPage& newPage, std::size_t position) {
    // The old pages' strips are read in order, a window at a time.
    ReadAheadReader old(*oldFile, std::size_t(1) << 20);
    const TiffForm& form = tiff.Form();
    const std::size_t total = tiff.PageCount() + 1;
    std::vector<TiffPage> pages(total);
    std::uint64_t end = form.HeaderSize();
    for (std::size_t i = 0; i < total; ++i) {
        if (i == position) {
            pages[i] = newPage;
        } else if (!tiff.LoadPage(*oldFile, i < position ? i : i - 1, &pages[i])) {
            return Result::Unreadable;
        }
        TiffLayout layout;
        if (!LayOutTiffPage(pages[i], end, form, &layout)) return Result::TooLarge;
        end = layout.end;
    }

    std::unique_ptr<NewFile> out = files.CreateBeside(name);
    if (!out) return Result::CannotOpen;
    const Bytes header = TiffHeader(form);
    if (!out->WriteAt(0, header.data(), header.size())) return Result::WriteFailed;
    end = header.size();
    std::uint64_t pointer = form.FirstPointer();  // where the next directory's offset goes
    for (std::size_t i = 0; i < total; ++i) {
        TiffLayout layout;
        if (!LayOutTiffPage(pages[i], end, form, &layout)) return Result::TooLarge;
        std::uint8_t link[8];
        PutTiffOffset(link, layout.directoryOffset, form);
        if (!WriteTiffPage(i == position ? newSource : old, pages[i], layout, end, *out) ||
            !out->WriteAt(pointer, link, form.OffsetSize()))
            return Result::WriteFailed;
        pointer = layout.nextPointerOffset;
        end = layout.end;
    }
    // The old file is closed before the new one takes its name.
    oldFile.reset();
    if (!out->Flush()) return Result::WriteFailed;
    return out->Commit();
}

// Replaces (or creates) the file with a TIFF that libtiff writes straight
// into the new file.
Result ReplaceWithTiff(FileSystem& files, const std::wstring& name, const ImageView& image,
                       Compression compression, const EncodeOptions& options) {
    std::unique_ptr<NewFile> file = files.CreateBeside(name);
    if (!file) return Result::CannotOpen;
    if (!EncodeTiff(image, compression, options, *file) || !file->Flush())
        return Result::WriteFailed;
    return file->Commit();
}

Result WriteTiff(FileSystem& files, const std::wstring& name, const ImageView& image,
                 const WriteRequest& request, FormatCode format) {
    EncodeOptions options;
    options.quality = request.quality;
    const Compression compression = CompressionFor(format, image.kind);
    if (request.mode == WriteMode::Replace)
        return ReplaceWithTiff(files, name, image, compression, options);
    const Presence presence = files.Probe(name);
    if (presence == Presence::Error) return Result::CannotOpen;
    if (presence == Presence::Missing)
        return ReplaceWithTiff(files, name, image, compression, options);
    Bytes encoded;
    if (!EncodeTiff(image, compression, options, &encoded)) return Result::WriteFailed;

    // The new page as a container page, from the single-page file just made.
    MemoryReader encodedReader(encoded.data(), encoded.size());
    TiffFile single;
    TiffPage page;
    if (!single.Read(encodedReader) || !single.LoadPage(encodedReader, 0, &page))
        return Result::WriteFailed;

    std::unique_ptr<UpdateFile> file = files.OpenUpdate(name);
    if (!file) return Result::CannotOpen;
    TiffFile tiff;
    if (!tiff.Read(*file)) return Result::Unreadable;
    if (tiff.PageCount() >= kMostTiffPages) return Result::TooLarge;
    if (request.mode == WriteMode::Append || request.position >= tiff.PageCount())
        return AppendTiffPage(*file, tiff, encodedReader, page);
    return InsertTiffPage(files, name, std::move(file), tiff, encodedReader, page,
                          request.position);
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
            // The objects near the start (catalog, page-tree root, first
            // page) come from one read of the head.
            HeadReader head(*file, kHeadSize);
            PdfDocument document(head);
            const Result opened = document.Open();
            if (opened != Result::Ok) return opened;
            const std::uint32_t position =
                request.mode == WriteMode::Append ? UINT32_MAX : request.position;
            const std::uint64_t oldSize = document.FileSize();
            BufferedFileSink sink(*file, FileBufferBytes(image), oldSize);
            Result result = WritePdfUpdate(document, page, position, sink);
            if (result == Result::Ok && (!sink.Drain() || !file->Flush()))
                result = Result::WriteFailed;
            if (result != Result::Ok && file->Size() != oldSize) {
                file->Truncate(oldSize);
                file->Flush();
            }
            return result;
        }
    }
    std::unique_ptr<NewFile> file = files.CreateBeside(name);
    if (!file) return Result::CannotOpen;
    BufferedFileSink sink(*file, FileBufferBytes(image));
    if (!WriteNewPdfDocument(page, sink) || !sink.Drain() || !file->Flush())
        return Result::WriteFailed;
    return file->Commit();
}

}  // namespace

Result WriteImage(FileSystem& files, const std::wstring& name, const ImageView& image,
                  const WriteRequest& request) {
    const FormatCode format =
        request.format == FormatCode::ByExtension ? FormatForName(name) : request.format;
    // What an interrupted write to this name left beside it goes first.
    files.RemoveLeftovers(name);
    EncodeOptions options;
    options.quality = request.quality;
    // Formats that hold one image are replaced in every mode.
    switch (ContainerOf(format)) {
    case Container::Bmp:
        return ReplaceByEncoding(files, name, image,
                                 [&](ByteSink& s) { return EncodeBmp(image, s); });
    case Container::Png:
        return ReplaceByEncoding(files, name, image,
                                 [&](ByteSink& s) { return EncodePng(image, s); });
    case Container::Jpeg:
        return ReplaceByEncoding(files, name, image,
                                 [&](ByteSink& s) { return EncodeJpeg(image, options, s); });
    case Container::Tiff: return WriteTiff(files, name, image, request, format);
    case Container::Pdf: return WritePdf(files, name, image, request, format);
    }
    return Result::BadArgument;
}

Result InspectFileByName(FileSystem& files, const std::wstring& name, FileInfo* info) {
    std::unique_ptr<RandomReader> file = files.OpenRead(name);
    if (!file) return Result::Unreadable;
    HeadReader head(*file, kHeadSize);
    return InspectFile(head, info) ? Result::Ok : Result::Unreadable;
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
