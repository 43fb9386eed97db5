// The batch of one enable: pending images, their description and the native
// transfer of each.
#include "data_source.h"

#include "native_transfer.h"
#include "page_renderer.h"
#include "session.h"
#include "unique_handle.h"
#include "virtual_scanner.h"

#include <algorithm>
#include <new>

namespace vscanner {
namespace {

// Thousandths of an inch as a TW_FIX32 number of inches.
TW_FIX32 Inches(int mils) {
    return Fix32(mils / 1000, static_cast<unsigned>((mils % 1000) * 65536 / 1000));
}

}  // namespace

// DG_CONTROL / DAT_PENDINGXFERS / MSG_GET
TW_UINT16 DataSource::PendingTransfersGet(TW_PENDINGXFERS* pending) {
    if (!pending) return Fail(TWCC_BADVALUE);
    const Session& session = *session_;
    pending->Count =
        static_cast<TW_UINT16>(session.state >= kStateTransferReady ? session.pending : 0);
    pending->EOJ = 0;
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_PENDINGXFERS / MSG_ENDXFER: state 7 (or 6, discarding the
// image) to 6 while images are pending, else to 5.
TW_UINT16 DataSource::PendingTransfersEnd(TW_PENDINGXFERS* pending) {
    if (!pending) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    if (session.state != kStateTransferReady && session.state != kStateTransferring)
        return Fail(TWCC_SEQERROR);
    pending->EOJ = 0;
    session.fed = false;
    session.memoryPage.Clear();
    if (!session.endNeverZero && session.endlessBound > 0 && !session.jammed) {
        // The device starts again after every transfer, with paper again
        // when the feeder ran empty, until the test's bound.
        if (!session.feeder.Loaded()) session.feeder.Reload();
        ++session.endlessImages;
        session.pending =
            session.endlessImages < session.endlessBound ? std::max(session.batchCount, 1) : 0;
    } else if (!session.endNeverZero) {
        session.pending = session.jammed ? 0 : std::max(session.pending - 1, 0);
        if (session.pending == 0 && session.capabilities.Current(VSCAP_ENDXFERNEVERZERO)) {
            session.endNeverZero = true;
            session.pending = 1;
        }
    }
    if (session.endNeverZero) {
        // The misbehaviour: the batch never ends by itself.
        pending->Count = 1;
        session.state = kStateTransferReady;
        return Fail(TWCC_BUMMER);
    }
    pending->Count = static_cast<TW_UINT16>(session.pending);
    session.state = session.pending ? kStateTransferReady : kStateEnabled;
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_PENDINGXFERS / MSG_RESET: state 6 to 5; the images not yet
// scanned stay in the feeder.
TW_UINT16 DataSource::PendingTransfersReset(TW_PENDINGXFERS* pending) {
    if (!pending) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    if (session.state != kStateTransferReady) return Fail(TWCC_SEQERROR);
    session.pending = 0;
    session.fed = session.jammed = session.endNeverZero = false;
    session.memoryPage.Clear();
    session.state = kStateEnabled;
    pending->Count = 0;
    pending->EOJ = 0;
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_XFERGROUP / MSG_GET: images only.
TW_UINT16 DataSource::TransferGroupGet(TW_UINT32* group) {
    if (!group) return Fail(TWCC_BADVALUE);
    *group = DG_IMAGE;
    return TWRC_SUCCESS;
}

// DG_IMAGE / DAT_IMAGEINFO / MSG_GET: the next image, in states 6 and 7.
TW_UINT16 DataSource::ImageInfoGet(TW_IMAGEINFO* info) {
    if (!info) return Fail(TWCC_BADVALUE);
    if (session_->state < kStateTransferReady) return Fail(TWCC_SEQERROR);
    const ScanSettings settings = CurrentSettings();
    DibLayout layout;
    if (!LayoutPage(settings, &layout) && !LayoutDrawnPage(settings, &layout))
        return Fail(TWCC_LOWMEMORY);
    *info = TW_IMAGEINFO{};
    info->XResolution = Fix32(settings.xDpi);
    info->YResolution = Fix32(settings.yDpi);
    info->ImageWidth = layout.width;
    info->ImageLength = layout.height;
    const bool colour = settings.pixelType == PixelType::Rgb;
    info->SamplesPerPixel = colour ? 3 : 1;
    const TW_INT16 bitsPerSample = settings.pixelType == PixelType::BlackWhite ? 1 : 8;
    for (int sample = 0; sample < info->SamplesPerPixel; ++sample)
        info->BitsPerSample[sample] = bitsPerSample;
    info->BitsPerPixel = static_cast<TW_INT16>(layout.bitsPerPixel);
    info->Planar = FALSE;
    info->PixelType = static_cast<TW_INT16>(
        PaletteImage() ? TWPT_PALETTE : session_->capabilities.Current(ICAP_PIXELTYPE));
    info->Compression = PageCompression();
    return TWRC_SUCCESS;
}

// DG_IMAGE / DAT_IMAGELAYOUT / MSG_GET: the whole sheet, in inches.
TW_UINT16 DataSource::ImageLayoutGet(TW_IMAGELAYOUT_VS* layout) {
    if (!layout) return Fail(TWCC_BADVALUE);
    const PaperSize paper = CurrentSettings().paper;
    *layout = TW_IMAGELAYOUT_VS{};
    layout->Frame.Right = Inches(paper.widthMils);
    layout->Frame.Bottom = Inches(paper.heightMils);
    layout->DocumentNumber = layout->PageNumber = layout->FrameNumber = 1;
    return TWRC_SUCCESS;
}

// Takes the next side from the feeder for a transfer in state 6: TWRC_SUCCESS
// with an image in *feed, else the answer the transfer gives (a cancel
// moves to state 7, a failure stays in 6 and the application ends the image).
TW_UINT16 DataSource::FeedImage(FeedOutcome* feed) {
    Session& session = *session_;
    if (session.state != kStateTransferReady || session.fed) return Fail(TWCC_SEQERROR);
    if (session.endNeverZero || session.pending == 0) return Fail(kConditionNoMedia);

    // The hung driver of the environment switch: the call never returns.
    if (++session.transfersAsked == session.hangAtImage) {
        for (;;) Sleep(INFINITE);
    }
    session.fed = true;
    *feed = session.feeder.Feed();
    switch (feed->result) {
    case FeedResult::NoPaper: return Fail(kConditionNoMedia);
    case FeedResult::Jam: session.jammed = true; return Fail(TWCC_PAPERJAM);
    case FeedResult::Cancelled: session.state = kStateTransferring; return TWRC_CANCEL;
    case FeedResult::Failed: return Fail(TWCC_OPERATIONERROR);
    case FeedResult::Image: break;
    }
    return TWRC_SUCCESS;
}

// DG_IMAGE / DAT_IMAGENATIVEXFER / MSG_GET: state 6 to 7 with an image or a
// cancel; a failure stays in 6 and the application ends the image.
TW_UINT16 DataSource::NativeTransferGet(TW_HANDLE* handle) {
    if (!handle) return Fail(TWCC_BADVALUE);
    *handle = nullptr;
    if (session_->capabilities.Current(ICAP_XFERMECH) != TWSX_NATIVE) return Fail(TWCC_SEQERROR);
    FeedOutcome feed;
    const TW_UINT16 fed = FeedImage(&feed);
    if (fed != TWRC_SUCCESS) return fed;
    Session& session = *session_;
    const NativeForm form = session.capabilities.Current(VSCAP_NATIVEASBITMAP)
                                ? NativeForm::BitmapHandle
                                : NativeForm::GlobalDib;
    NativeImage image;
    {
        const DeviceWork work;
        image = MakeNativeImage(CurrentSettings(), feed.content, form);
    }
    if (!image.handle) return Fail(image.condition);
    *handle = image.handle;
    session.state = kStateTransferring;
    return TWRC_XFERDONE;
}

// DG_CONTROL / DAT_SETUPMEMXFER / MSG_GET: the buffer sizes of memory
// transfers at the current settings.
TW_UINT16 DataSource::SetupMemoryTransferGet(TW_SETUPMEMXFER* setup) {
    if (!setup) return Fail(TWCC_BADVALUE);
    DibLayout layout;
    if (!LayoutPage(CurrentSettings(), &layout) && !LayoutDrawnPage(CurrentSettings(), &layout))
        return Fail(TWCC_LOWMEMORY);
    const MemorySettings& settings = session_->memorySettings;
    setup->MinBufSize = SmallestBuffer(layout, settings);
    setup->MaxBufSize = std::max<TW_UINT32>(64u << 20, setup->MinBufSize);
    setup->Preferred = std::max(settings.preferredBuffer, setup->MinBufSize);
    return TWRC_SUCCESS;
}

// The compression of the next page: ICAP_COMPRESSION's in memory transfers
// when it suits the pixel type and the page is drawn whole, else none.
TW_UINT16 DataSource::PageCompression() const {
    const CapabilityTable& table = session_->capabilities;
    if (table.Current(ICAP_XFERMECH) != TWSX_MEMORY) return TWCP_NONE;
    // A page of PAGORIN_SCANNER_PAGE never exists whole here, so it cannot
    // be coded as one stream: it goes uncompressed.
    if (session_->memorySettings.pageWidthMils > 0) return TWCP_NONE;
    const auto compression = static_cast<TW_UINT16>(table.Current(ICAP_COMPRESSION));
    const TW_UINT32 pixelType = table.Current(ICAP_PIXELTYPE);
    const int bits = pixelType == TWPT_BW ? 1 : pixelType == TWPT_GRAY ? 8 : 24;
    return CompressionSuits(compression, bits) ? compression : TW_UINT16(TWCP_NONE);
}

// Whether the page of a memory transfer goes as palette indexes.
bool DataSource::PaletteImage() const {
    return session_->memorySettings.paletteForGray && PageCompression() == TWCP_NONE &&
           session_->capabilities.Current(ICAP_XFERMECH) == TWSX_MEMORY &&
           session_->capabilities.Current(ICAP_PIXELTYPE) == TWPT_GRAY;
}

// DG_IMAGE / DAT_PALETTE8 / MSG_GET: the inverted gray ramp of palette pages.
TW_UINT16 DataSource::PaletteGet(TW_PALETTE8* palette) {
    if (!palette) return Fail(TWCC_BADVALUE);
    if (session_->state < kStateTransferReady || !PaletteImage()) return Fail(TWCC_SEQERROR);
    palette->NumColors = 256;
    palette->PaletteType = TWPA_RGB;
    for (int index = 0; index < 256; ++index) {
        const auto level = static_cast<TW_UINT8>(255 - index);
        palette->Colors[index] = TW_ELEMENT8{static_cast<TW_UINT8>(index), level, level, level};
    }
    return TWRC_SUCCESS;
}

// DG_IMAGE / DAT_IMAGEMEMXFER / MSG_GET: the first strip takes the side from
// the feeder (state 6 to 7); each strip fills the application's buffer.
TW_UINT16 DataSource::MemoryTransferGet(TW_IMAGEMEMXFER* strip) {
    if (!strip) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    if (session.capabilities.Current(ICAP_XFERMECH) != TWSX_MEMORY) return Fail(TWCC_SEQERROR);
    MemoryPage& page = session.memoryPage;
    if (!page.active) {
        FeedOutcome feed;
        const TW_UINT16 fed = FeedImage(&feed);
        if (fed != TWRC_SUCCESS) return fed;
        const ScanSettings settings = CurrentSettings();
        DibLayout layout;
        // A page of PAGORIN_SCANNER_PAGE is drawn a few rows at a time
        // (about 2 MB) as the strips go; others whole.
        const bool drawn = session.memorySettings.pageWidthMils > 0;
        if (drawn ? !LayoutDrawnPage(settings, &layout) : !LayoutPage(settings, &layout))
            return Fail(TWCC_LOWMEMORY);
        const std::size_t bytes =
            drawn
                ? layout.stride * std::size_t(std::clamp<std::uint32_t>(
                                      (2u << 20) / layout.stride, 1, std::uint32_t(layout.height)))
                : layout.pixelBytes;
        try {
            if (page.rows.size() != bytes) page.rows.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            page.Clear();
            return Fail(TWCC_LOWMEMORY);
        }
        if (drawn) {
            page.drawn = true;
            page.settings = settings;
            page.content = feed.content;
        } else {
            const DeviceWork work;
            RenderPage(layout, settings, feed.content, RowOrder::TopDown, page.rows.data());
        }
        page.layout = layout;
        page.active = true;
        page.vanilla = session.capabilities.Current(ICAP_PIXELFLAVOR) == TWPF_VANILLA;
        page.palette = PaletteImage();
        const MemorySettings& memory = session.memorySettings;
        if (feed.content.imageNumber == memory.faultImage) page.fault = memory.fault;
        if (!CompressPageUnderWay(feed.content.imageNumber)) return Fail(TWCC_LOWMEMORY);
        session.state = kStateTransferring;
    } else if (session.state != kStateTransferring) {
        return Fail(TWCC_SEQERROR);
    }

    // The application's buffer: a pointer, or a handle locked for the strip.
    const TW_MEMORY& memory = strip->Memory;
    pagorin::GlobalLockGuard lock(memory.Flags & TWMF_HANDLE ? memory.TheMem : nullptr);
    std::uint8_t* buffer = memory.Flags & TWMF_HANDLE ? lock.as<std::uint8_t>()
                                                      : static_cast<std::uint8_t*>(memory.TheMem);
    TW_UINT32 bufferBytes = memory.Length;
    if (memory.Flags & TWMF_HANDLE) bufferBytes = std::min<TW_UINT32>(bufferBytes, lock.size());
    if (page.compressed.compression != TWCP_NONE) {
        const CompressedStripResult piece =
            NextCompressedStrip(page.compressed, page.layout, buffer, bufferBytes, strip);
        if (piece.returnCode == TWRC_FAILURE) return Fail(piece.condition);
        return piece.returnCode;
    }
    const StripResult result = NextStrip(page, session.memorySettings, buffer, bufferBytes, strip);
    if (result.returnCode == TWRC_FAILURE) return Fail(result.condition);
    return result.returnCode;
}

// The page under way made into its stream when it goes compressed, with the
// fault the environment asked for; false when that fails.
bool DataSource::CompressPageUnderWay(int imageNumber) {
    MemoryPage& page = session_->memoryPage;
    CompressedStream& stream = page.compressed;
    stream = CompressedStream{};
    stream.compression = PageCompression();
    if (stream.compression == TWCP_NONE) return true;
    try {
        const DeviceWork work;
        if (!CompressPage(page.layout, page.rows.data(), stream.compression, &stream.bytes)) {
            page.Clear();
            return false;
        }
    } catch (const std::bad_alloc&) {
        page.Clear();
        return false;
    }
    const CompressedSettings& faults = session_->compressedSettings;
    if (imageNumber == faults.faultImage) stream.fault = faults.fault;
    if (stream.fault == CompressedFault::Truncated) stream.bytes.resize(stream.bytes.size() / 2);
    return true;
}

void DataSource::StartBatch() {
    Session& session = *session_;
    session.feeder.StartBatch();
    session.pending = session.feeder.ImagesAvailable();
    const int limit =
        static_cast<std::int16_t>(session.capabilities.Current(CAP_XFERCOUNT) & 0xffff);
    if (limit > 0) session.pending = std::min(session.pending, limit);
    session.batchCount = session.pending;
    session.endlessImages = 0;
    session.fed = session.jammed = session.endNeverZero = false;
    session.state = kStateTransferReady;
}

}  // namespace vscanner
