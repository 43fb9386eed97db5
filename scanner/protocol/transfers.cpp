// The batch of one enable: pending images, their description and the native
// transfer of each.
#include "data_source.h"

#include "native_transfer.h"
#include "page_renderer.h"
#include "session.h"
#include "virtual_scanner.h"

#include <algorithm>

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
TW_UINT16 DataSource::ImageInfoGet(TW_IMAGEINFO_VS* info) {
    if (!info) return Fail(TWCC_BADVALUE);
    if (session_->state < kStateTransferReady) return Fail(TWCC_SEQERROR);
    const ScanSettings settings = CurrentSettings();
    DibLayout layout;
    if (!LayoutPage(settings, &layout)) return Fail(TWCC_LOWMEMORY);
    *info = TW_IMAGEINFO_VS{};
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
    info->PixelType = static_cast<TW_INT16>(session_->capabilities.Current(ICAP_PIXELTYPE));
    info->Compression = kCompressionNone;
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

// DG_IMAGE / DAT_IMAGENATIVEXFER / MSG_GET: state 6 to 7 with an image or a
// cancel; a failure stays in 6 and the application ends the image.
TW_UINT16 DataSource::NativeTransferGet(TW_HANDLE* handle) {
    if (!handle) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    if (session.state != kStateTransferReady || session.fed) return Fail(TWCC_SEQERROR);
    *handle = nullptr;
    if (session.endNeverZero || session.pending == 0) return Fail(kConditionNoMedia);

    // The hung driver of the environment switch: the call never returns.
    if (++session.transfersAsked == session.hangAtImage) {
        for (;;) Sleep(INFINITE);
    }
    session.fed = true;
    const FeedOutcome feed = session.feeder.Feed();
    switch (feed.result) {
    case FeedResult::NoPaper: return Fail(kConditionNoMedia);
    case FeedResult::Jam: session.jammed = true; return Fail(TWCC_PAPERJAM);
    case FeedResult::Cancelled: session.state = kStateTransferring; return TWRC_CANCEL;
    case FeedResult::Failed: return Fail(TWCC_OPERATIONERROR);
    case FeedResult::Image: break;
    }
    const NativeForm form = session.capabilities.Current(VSCAP_NATIVEASBITMAP)
                                ? NativeForm::BitmapHandle
                                : NativeForm::GlobalDib;
    const NativeImage image = MakeNativeImage(CurrentSettings(), feed.content, form);
    if (!image.handle) return Fail(image.condition);
    *handle = image.handle;
    session.state = kStateTransferring;
    return TWRC_XFERDONE;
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
