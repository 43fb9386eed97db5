#include "writer.h"

#include "inspect.h"
#include "pdf_write.h"
#include "tiff_file.h"

namespace imvara {
namespace {

// How often a writer looks again when the document appears or goes while it
// looks (another writer made it, or renamed a rebuilt one over it).
constexpr int kMostLooks = 8;

// The first bytes of a file read at once: every format's header, and the
// objects a PDF writer puts first.
constexpr std::size_t kHeadSize = 8 * 1024;

// A page whose rows arrive as it is written: Ok once every row came and the
// caller keeps the page, Abandoned otherwise. Ok for a page in memory.
Result PageWhole(const ImageView& image) {
    return !image.feed || image.feed->Finish() ? Result::Ok : Result::Abandoned;
}

// Why a write failed: Abandoned when the caller ended a streamed page, as
// encoders that run on over blank rows may fail for that reason alone.
Result FailureOf(const ImageView& image, Result result) {
    return image.feed && image.feed->Failed() ? Result::Abandoned : result;
}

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
    if (!encode(sink) || !sink.Drain() || !file->Flush())
        return FailureOf(image, Result::WriteFailed);
    const Result whole = PageWhole(image);
    if (whole != Result::Ok) return whole;
    return file->Commit();
}

// After a failed update: the file cut back to its old length, on disk;
// result passed on.
Result CutBack(UpdateFile& file, std::uint64_t oldSize, Result result) {
    file.Truncate(oldSize);
    file.Flush();
    return result;
}

// Points the old last directory at a page written after the file's old end
// and flushed; if that fails, the old end of the chain again and the old
// length.
Result LinkAppendedPage(UpdateFile& file, TiffFile& tiff, const TiffLayout& layout,
                        std::uint64_t oldSize) {
    std::uint8_t link[8];
    const std::size_t linkSize = tiff.Form().OffsetSize();
    PutTiffOffset(link, layout.directoryOffset, tiff.Form());
    if (!file.WriteAt(tiff.LastNextPointer(), link, linkSize) || !file.Flush()) {
        const std::uint8_t chainEnd[8] = {};
        file.WriteAt(tiff.LastNextPointer(), chainEnd, linkSize);
        file.Flush();
        return CutBack(file, oldSize, Result::WriteFailed);
    }
    tiff.Appended(file, layout.directoryOffset, layout.nextPointerOffset);
    return Result::Ok;
}

// The part of a file from base on, as a file of its own.
class FilePart final : public UpdateFile {
public:
    FilePart(UpdateFile& file, std::uint64_t base) : file_(file), base_(base) {}
    std::uint64_t Size() const override {
        const std::uint64_t size = file_.Size();
        return size > base_ ? size - base_ : 0;
    }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        return Contains(offset, size) && file_.ReadAt(base_ + offset, out, size);
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
        return file_.WriteAt(base_ + offset, data, size);
    }
    bool Flush() override { return file_.Flush(); }
    bool Truncate(std::uint64_t size) override { return file_.Truncate(base_ + size); }

private:
    UpdateFile& file_;
    const std::uint64_t base_;
};

// A new page encoded straight after everything in the file: libtiff writes
// a whole one-page TIFF there, whose strips then stay where they are, and a
// directory in the file's own form after it points at them. The old last
// directory is pointed at the new one only once all of it is on disk, so an
// interruption leaves the old pages as they were (with unreferenced bytes
// after them); a failure cuts the file back to its old length.
Result AppendTiffPage(UpdateFile& file, TiffFile& tiff, const ImageView& image,
                      Compression compression, const EncodeOptions& options) {
    const std::uint64_t oldSize = file.Size();
    auto cutBack = [&](Result result) { return CutBack(file, oldSize, result); };
    // The one-page TIFF starts on a word boundary, as its offsets are even.
    const std::uint8_t zero[1] = {0};
    const std::uint64_t base = oldSize + (oldSize & 1);
    if (base > oldSize && !file.WriteAt(oldSize, zero, 1)) return cutBack(Result::WriteFailed);
    FilePart single(file, base);
    TiffFile singleTiff;
    TiffPage page;
    if (!EncodeTiff(image, compression, options, single) || !singleTiff.Read(single) ||
        !singleTiff.LoadPage(single, 0, &page))
        return cutBack(FailureOf(image, Result::WriteFailed));
    const Result whole = PageWhole(image);
    if (whole != Result::Ok) return cutBack(whole);
    for (TiffStrip& strip : page.strips) strip.offset += base;
    const std::uint64_t end = file.Size();
    TiffLayout layout;
    if (!LayOutTiffPage(page, end + (end & 1), tiff.Form(), &layout, true))
        return cutBack(Result::TooLarge);
    if ((end & 1) && !file.WriteAt(end, zero, 1)) return cutBack(Result::WriteFailed);
    if (!file.WriteAt(layout.tailOffset, layout.tail.data(), layout.tail.size()) || !file.Flush())
        return cutBack(Result::WriteFailed);
    return LinkAppendedPage(file, tiff, layout, oldSize);
}

// A page whose strips could take a classic TIFF past 4 GiB is made in memory
// first, so that the form's limit is known before anything is written: a
// bound on its encoded size (4 bytes a pixel, more than any compression here
// makes of 3-byte colour, and room for its directory) from the file's end.
bool NearClassicLimit(const TiffFile& tiff, const UpdateFile& file, const ImageView& image) {
    const std::uint64_t bound = 4 * std::uint64_t(image.width) * image.height + (1u << 20);
    return !tiff.Form().bigTiff && file.Size() + bound > 0xFFFFFFFFull;
}

// A page made in memory (the single-page file at source), its strips copied
// after everything in the file and a directory after them; linked as above.
Result AppendTiffPageFrom(UpdateFile& file, TiffFile& tiff, RandomReader& source,
                          const TiffPage& page) {
    const std::uint64_t oldSize = file.Size();
    const std::uint64_t base = oldSize + (oldSize & 1);  // directories start on a word boundary
    TiffLayout layout;
    if (!LayOutTiffPage(page, base, tiff.Form(), &layout)) return Result::TooLarge;
    if (!WriteTiffPage(source, page, layout, oldSize, file) || !file.Flush())
        return CutBack(file, oldSize, Result::WriteFailed);
    return LinkAppendedPage(file, tiff, layout, oldSize);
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
    // The old file is closed before the new one takes its name; the
    // document's lock keeps the library's other writers out in between.
    oldFile.reset();
    if (!out->Flush()) return Result::WriteFailed;
    return out->Commit();
}

// A new file committed: over the target, or (with existed) only where no
// file has the name yet.
Result CommitFile(NewFile& file, bool* existed) {
    return existed ? file.CommitNew(existed) : file.Commit();
}

// Replaces (or creates) the file with a TIFF that libtiff writes straight
// into the new file; with existed, creates it only (see CommitFile).
Result ReplaceWithTiff(FileSystem& files, const std::wstring& name, const ImageView& image,
                       Compression compression, const EncodeOptions& options,
                       bool* existed = nullptr) {
    std::unique_ptr<NewFile> file = files.CreateBeside(name);
    if (!file) return Result::CannotOpen;
    if (!EncodeTiff(image, compression, options, *file) || !file->Flush())
        return FailureOf(image, Result::WriteFailed);
    const Result whole = PageWhole(image);
    if (whole != Result::Ok) return whole;
    return CommitFile(*file, existed);
}

// Appends to or inserts into a document, or creates it when there is none.
// A new document never replaces one that another writer made meanwhile:
// the page goes into that one. extend is called with the document open.
template <typename Create, typename Extend>
Result CreateOrExtend(FileSystem& files, const std::wstring& name, Create create, Extend extend) {
    std::unique_ptr<DocumentLock> lock;
    if (!files.LockDocument(name, &lock)) return Result::CannotOpen;
    for (int look = 0; look < kMostLooks; ++look) {
        const Presence presence = files.Probe(name);
        if (presence == Presence::Error) return Result::CannotOpen;
        if (presence == Presence::Missing) {
            bool existed = false;
            const Result created = create(&existed);
            if (!existed) return created;
            continue;
        }
        OpenFailure failure = OpenFailure::None;
        std::unique_ptr<UpdateFile> file = files.OpenUpdate(name, &failure);
        if (file) return extend(std::move(file));
        if (failure != OpenFailure::Missing) return Result::CannotOpen;
    }
    return Result::CannotOpen;
}

Result ExtendTiff(FileSystem& files, const std::wstring& name, std::unique_ptr<UpdateFile> file,
                  const ImageView& image, const WriteRequest& request, Compression compression,
                  const EncodeOptions& options) {
    TiffFile tiff;
    if (!tiff.Read(*file)) return Result::Unreadable;
    if (tiff.PageCount() >= kMostTiffPages) return Result::TooLarge;
    const bool append = request.mode == WriteMode::Append || request.position >= tiff.PageCount();
    if (append && !NearClassicLimit(tiff, *file, image))
        return AppendTiffPage(*file, tiff, image, compression, options);

    // The page as a container page, from a single-page file made in memory;
    // a streamed page (which may be larger than memory) in a file beside the
    // document, dropped when done.
    Bytes encoded;
    std::unique_ptr<NewFile> side;
    if (image.feed) {
        side = files.CreateBeside(name);
        if (!side) return Result::CannotOpen;
        if (!EncodeTiff(image, compression, options, *side) || !side->Flush())
            return FailureOf(image, Result::WriteFailed);
    } else if (!EncodeTiff(image, compression, options, &encoded)) {
        return Result::WriteFailed;
    }
    const Result whole = PageWhole(image);
    if (whole != Result::Ok) return whole;
    MemoryReader inMemory(encoded.data(), encoded.size());
    RandomReader& encodedReader = side ? static_cast<RandomReader&>(*side) : inMemory;
    TiffFile single;
    TiffPage page;
    if (!single.Read(encodedReader) || !single.LoadPage(encodedReader, 0, &page))
        return Result::WriteFailed;
    if (append) return AppendTiffPageFrom(*file, tiff, encodedReader, page);
    return InsertTiffPage(files, name, std::move(file), tiff, encodedReader, page,
                          request.position);
}

Result WriteTiff(FileSystem& files, const std::wstring& name, const ImageView& image,
                 const WriteRequest& request, FormatCode format) {
    EncodeOptions options;
    options.quality = request.quality;
    const Compression compression = CompressionFor(format, image.kind);
    if (request.mode == WriteMode::Replace)
        return ReplaceWithTiff(files, name, image, compression, options);
    return CreateOrExtend(
        files, name,
        [&](bool* existed) {
            return ReplaceWithTiff(files, name, image, compression, options, existed);
        },
        [&](std::unique_ptr<UpdateFile> file) {
            return ExtendTiff(files, name, std::move(file), image, request, compression, options);
        });
}

// A page added to an existing document by an incremental update after its
// end, flushed, or on any failure the file cut back to its old length.
Result ExtendPdf(UpdateFile& file, const PdfImage& page, const ImageView& image,
                 const WriteRequest& request) {
    // The objects near the start (catalog, page-tree root, first page) come
    // from one read of the head.
    HeadReader head(file, kHeadSize);
    PdfDocument document(head);
    const Result opened = document.Open();
    if (opened != Result::Ok) return opened;
    const std::uint32_t position =
        request.mode == WriteMode::Append ? UINT32_MAX : request.position;
    const std::uint64_t oldSize = document.FileSize();
    BufferedFileSink sink(file, FileBufferBytes(image), oldSize);
    Result result = WritePdfUpdate(document, page, position, sink);
    if (result != Result::Ok) result = FailureOf(image, result);
    if (result == Result::Ok) result = PageWhole(image);
    if (result == Result::Ok && (!sink.Drain() || !file.Flush())) result = Result::WriteFailed;
    if (result != Result::Ok && file.Size() != oldSize) return CutBack(file, oldSize, result);
    return result;
}

// A new document through a new file beside the old one (see CommitFile).
Result NewPdf(FileSystem& files, const std::wstring& name, const PdfImage& page,
              const ImageView& image, bool* existed) {
    std::unique_ptr<NewFile> file = files.CreateBeside(name);
    if (!file) return Result::CannotOpen;
    BufferedFileSink sink(*file, FileBufferBytes(image));
    if (!WriteNewPdfDocument(page, sink) || !sink.Drain() || !file->Flush())
        return FailureOf(image, Result::WriteFailed);
    const Result whole = PageWhole(image);
    if (whole != Result::Ok) return whole;
    return CommitFile(*file, existed);
}

Result WritePdf(FileSystem& files, const std::wstring& name, const ImageView& image,
                const WriteRequest& request, FormatCode format) {
    EncodeOptions options;
    options.quality = request.quality;
    PdfImage page;
    if (!MakePdfImage(image, format, options, &page)) return Result::WriteFailed;
    if (request.mode == WriteMode::Replace) return NewPdf(files, name, page, image, nullptr);
    return CreateOrExtend(
        files, name, [&](bool* existed) { return NewPdf(files, name, page, image, existed); },
        [&](std::unique_ptr<UpdateFile> file) { return ExtendPdf(*file, page, image, request); });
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

Result WritePreparedPdfPage(FileSystem& files, const std::wstring& name, const PdfImage& page,
                            const ImageView& shape, const WriteRequest& request) {
    files.RemoveLeftovers(name);
    if (request.mode == WriteMode::Replace) return NewPdf(files, name, page, shape, nullptr);
    return CreateOrExtend(
        files, name, [&](bool* existed) { return NewPdf(files, name, page, shape, existed); },
        [&](std::unique_ptr<UpdateFile> file) { return ExtendPdf(*file, page, shape, request); });
}

Result WritePreparedTiffPage(FileSystem& files, const std::wstring& name, const Bytes& single,
                             const WriteRequest& request) {
    files.RemoveLeftovers(name);
    MemoryReader reader(single.data(), single.size());
    TiffFile singleTiff;
    TiffPage page;
    if (!singleTiff.Read(reader) || !singleTiff.LoadPage(reader, 0, &page))
        return Result::WriteFailed;
    auto create = [&](bool* existed) {
        std::unique_ptr<NewFile> file = files.CreateBeside(name);
        if (!file) return Result::CannotOpen;
        if (!file->WriteAt(0, single.data(), single.size()) || !file->Flush())
            return Result::WriteFailed;
        return CommitFile(*file, existed);
    };
    if (request.mode == WriteMode::Replace) return create(nullptr);
    return CreateOrExtend(files, name, create, [&](std::unique_ptr<UpdateFile> file) {
        TiffFile tiff;
        if (!tiff.Read(*file)) return Result::Unreadable;
        if (tiff.PageCount() >= kMostTiffPages) return Result::TooLarge;
        if (request.mode == WriteMode::Append || request.position >= tiff.PageCount())
            return AppendTiffPageFrom(*file, tiff, reader, page);
        return InsertTiffPage(files, name, std::move(file), tiff, reader, page, request.position);
    });
}

Result InspectFileByName(FileSystem& files, const std::wstring& name, FileInfo* info) {
    std::unique_ptr<RandomReader> file = files.OpenRead(name);
    if (!file) return Result::Unreadable;
    HeadReader head(*file, kHeadSize);
    if (InspectFile(head, info)) return Result::Ok;
    // The reason the writers give for a document they cannot extend either.
    PdfDocument document(head);
    return document.Open() == Result::Encrypted ? Result::Encrypted : Result::Unreadable;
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
