#include "data_source.h"

#include "containers.h"
#include "native_transfer.h"
#include "page_renderer.h"
#include "virtual_scanner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vscanner {
namespace {

constexpr int kStateOpen = 4;
constexpr int kStateEnabled = 5;
constexpr int kStateTransferReady = 6;
constexpr int kStateTransferring = 7;

struct Paper {
    TW_UINT16 code;
    PaperSize size;  // thousandths of an inch
};

constexpr Paper kPapers[] = {
    {TWSS_A4, {8268, 11693}},        {TWSS_USLETTER, {8500, 11000}}, {TWSS_USLEGAL, {8500, 14000}},
    {TWSS_A5, {5827, 8268}},         {TWSS_JISB5, {7165, 10118}},    {TWSS_USEXECUTIVE, {7250, 10500}},
};

PaperSize PaperFor(TW_UINT16 code) {
    for (const Paper& paper : kPapers)
        if (paper.code == code) return paper.size;
    return kPapers[0].size;
}

int WholeOf(TW_UINT32 fix) { return static_cast<std::int16_t>(fix & 0xffff); }

TW_FIX32 Fix32(int whole, unsigned frac = 0) {
    TW_FIX32 fix;
    fix.Whole = static_cast<TW_INT16>(whole);
    fix.Frac = static_cast<TW_UINT16>(frac);
    return fix;
}

// Thousandths of an inch as a TW_FIX32 number of inches.
TW_FIX32 Inches(int mils) { return Fix32(mils / 1000, static_cast<unsigned>((mils % 1000) * 65536 / 1000)); }

void CopyText(char (&field)[34], const char* text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

void FillIdentity(TW_IDENTITY* identity) {
    identity->Version.MajorNum = 1;
    identity->Version.MinorNum = 0;
    identity->Version.Language = TWLG_ENGLISH;
    identity->Version.Country = TWCY_USA;
    CopyText(identity->Version.Info, "1.0 simulated document feeder");
    identity->ProtocolMajor = 1;
    identity->ProtocolMinor = 9;
    identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyText(identity->Manufacturer, "Pagorin");
    CopyText(identity->ProductFamily, "Virtual Scanner");
    CopyText(identity->ProductName, VIRTUAL_SCANNER_PRODUCT_NAME);
}

}  // namespace

struct DataSource::Session {
    int state = kStateOpen;
    TW_IDENTITY self = {};         // origin of the notices, with the Id the manager gave
    TW_IDENTITY application = {};  // their destination
    CapabilityTable capabilities;
    Feeder feeder;
    SettingsDialog dialog;
    int pending = 0;           // images left in this batch
    bool fed = false;          // the current image has been taken from the feeder
    bool jammed = false;       // a jam has ended the batch
    bool endNeverZero = false; // the misbehaving end of batch has struck
};

DataSource::DataSource() = default;
DataSource::~DataSource() = default;

TW_UINT16 DataSource::Entry(pTW_IDENTITY origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 message,
                            TW_MEMREF data) {
    // The condition code describes the last operation; a status request reads it.
    if (!(group == DG_CONTROL && dat == DAT_STATUS)) condition_ = TWCC_SUCCESS;
    switch (group) {
        case DG_CONTROL: return Control(origin, dat, message, data);
        case DG_IMAGE:
            if (!session_) return Fail(TWCC_SEQERROR);
            return Image(dat, message, data);
        default: return Fail(TWCC_BADPROTOCOL);
    }
}

TW_UINT16 DataSource::Control(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 message, TW_MEMREF data) {
    // Before the source is open only these operations make sense.
    const bool beforeOpen = (dat == DAT_IDENTITY && (message == MSG_GET || message == MSG_OPENDS)) ||
                            dat == kDatEntryPoint || dat == DAT_STATUS;
    if (!session_ && !beforeOpen) return Fail(TWCC_SEQERROR);

    switch (dat) {
        case DAT_IDENTITY:
            if (message == MSG_GET) return IdentityGet(static_cast<TW_IDENTITY*>(data));
            if (message == MSG_OPENDS) return OpenSource(origin, static_cast<TW_IDENTITY*>(data));
            if (message == MSG_CLOSEDS) return CloseSource();
            break;
        case kDatEntryPoint:
            if (message == MSG_SET) return EntryPointSet(static_cast<const TW_ENTRYPOINT_VS*>(data));
            break;
        case DAT_STATUS:
            if (message == MSG_GET) return StatusGet(static_cast<TW_STATUS*>(data));
            break;
        case DAT_CAPABILITY: return Capability(message, static_cast<TW_CAPABILITY*>(data));
        case DAT_USERINTERFACE:
            if (message == MSG_ENABLEDS) return EnableSource(static_cast<const TW_USERINTERFACE*>(data));
            if (message == MSG_ENABLEDSUIONLY) return EnableSourceUiOnly(static_cast<const TW_USERINTERFACE*>(data));
            if (message == MSG_DISABLEDS) return DisableSource();
            break;
        case DAT_EVENT:
            if (message == MSG_PROCESSEVENT) return ProcessEvent(static_cast<TW_EVENT*>(data));
            break;
        case DAT_PENDINGXFERS:
            if (message == MSG_GET) return PendingTransfersGet(static_cast<TW_PENDINGXFERS*>(data));
            if (message == MSG_ENDXFER) return PendingTransfersEnd(static_cast<TW_PENDINGXFERS*>(data));
            if (message == MSG_RESET) return PendingTransfersReset(static_cast<TW_PENDINGXFERS*>(data));
            break;
        case DAT_XFERGROUP:
            if (message == MSG_GET) return TransferGroupGet(static_cast<TW_UINT32*>(data));
            break;
        default: break;
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 DataSource::Image(TW_UINT16 dat, TW_UINT16 message, TW_MEMREF data) {
    if (message != MSG_GET) return Fail(TWCC_BADPROTOCOL);
    switch (dat) {
        case DAT_IMAGEINFO: return ImageInfoGet(static_cast<TW_IMAGEINFO_VS*>(data));
        case DAT_IMAGELAYOUT: return ImageLayoutGet(static_cast<TW_IMAGELAYOUT_VS*>(data));
        case DAT_IMAGENATIVEXFER: return NativeTransferGet(static_cast<TW_UINT32*>(data));
        default: return Fail(TWCC_BADPROTOCOL);
    }
}

// DG_CONTROL / DAT_IDENTITY / MSG_GET: who this source is. The Id stays as
// the Source Manager set it.
TW_UINT16 DataSource::IdentityGet(TW_IDENTITY* identity) {
    if (!identity) return Fail(TWCC_BADVALUE);
    FillIdentity(identity);
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_IDENTITY / MSG_OPENDS: state 3 to 4. One application at a
// time; every open starts from the power-on settings and a full feeder.
TW_UINT16 DataSource::OpenSource(const TW_IDENTITY* origin, TW_IDENTITY* identity) {
    if (session_) return Fail(TWCC_MAXCONNECTIONS);
    if (!identity) return Fail(TWCC_BADVALUE);
    if (!manager_.Find()) return Fail(TWCC_OPERATIONERROR);  // no way to signal the application
    auto session = std::make_unique<Session>();
    session->self = *identity;
    FillIdentity(&session->self);
    if (origin) session->application = *origin;
    session->feeder.Load(static_cast<int>(session->capabilities.Current(VSCAP_FEEDERSHEETS)));
    session_ = std::move(session);
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_IDENTITY / MSG_CLOSEDS: back to state 3 from any state;
// the dialog goes with the session.
TW_UINT16 DataSource::CloseSource() {
    session_.reset();
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_ENTRYPOINT / MSG_SET
TW_UINT16 DataSource::EntryPointSet(const TW_ENTRYPOINT_VS* entryPoint) {
    if (!entryPoint || !entryPoint->DSM_Entry) return Fail(TWCC_BADVALUE);
    manager_.Use(entryPoint->DSM_Entry);
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_STATUS / MSG_GET: the condition of the last operation,
// which is then cleared.
TW_UINT16 DataSource::StatusGet(TW_STATUS* status) {
    if (!status) return Fail(TWCC_BADVALUE);
    status->ConditionCode = condition_;
    status->Reserved = 0;
    condition_ = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_CAPABILITY / MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT,
// MSG_QUERYSUPPORT in states 4 to 7; MSG_SET, MSG_RESET, MSG_RESETALL in
// state 4 only.
TW_UINT16 DataSource::Capability(TW_UINT16 message, TW_CAPABILITY* capability) {
    if (!capability) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    FollowDevice();
    Outcome outcome;
    switch (message) {
        case MSG_GET:
        case MSG_GETCURRENT:
        case MSG_GETDEFAULT:
        case kMsgQuerySupport:
            outcome = session.capabilities.Get(message, capability);
            break;
        case MSG_SET: {
            if (session.state != kStateOpen) return Fail(TWCC_SEQERROR);
            if (!session.capabilities.Find(capability->Cap)) return Fail(TWCC_CAPUNSUPPORTED);
            TW_UINT16 itemType = 0;
            TW_UINT32 item = 0;
            if (capability->ConType != TWON_ONEVALUE || !ReadOneValue(capability->hContainer, &itemType, &item))
                return Fail(TWCC_BADVALUE);
            outcome = session.capabilities.Set(capability->Cap, itemType, item);
            if (outcome.returnCode == TWRC_SUCCESS) ApplyToDevice(capability->Cap);
            break;
        }
        case MSG_RESET:
            if (session.state != kStateOpen) return Fail(TWCC_SEQERROR);
            outcome = session.capabilities.Reset(capability->Cap);
            if (outcome.returnCode != TWRC_SUCCESS) break;
            ApplyToDevice(capability->Cap);
            FollowDevice();
            outcome = session.capabilities.Get(MSG_GET, capability);
            break;
        case kMsgResetAll:
            if (session.state != kStateOpen) return Fail(TWCC_SEQERROR);
            session.capabilities.ResetAll();
            for (TW_UINT16 code : {VSCAP_FEEDERSHEETS, VSCAP_JAMATIMAGE, VSCAP_CANCELATIMAGE, CAP_DUPLEXENABLED,
                                   CAP_FEEDERORDER})
                ApplyToDevice(code);
            break;
        default:
            return Fail(TWCC_CAPBADOPERATION);
    }
    if (outcome.returnCode != TWRC_SUCCESS) condition_ = outcome.condition;
    return outcome.returnCode;
}

// DG_CONTROL / DAT_USERINTERFACE / MSG_ENABLEDS: state 4 to 5. With ShowUI
// the dialog decides; without it the batch is ready at once.
TW_UINT16 DataSource::EnableSource(const TW_USERINTERFACE* userInterface) {
    if (!userInterface) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    if (session.state != kStateOpen) return Fail(TWCC_SEQERROR);
    if (userInterface->ShowUI) {
        if (!OpenDialog(static_cast<HWND>(userInterface->hParent), DialogMode::Scan))
            return Fail(TWCC_OPERATIONERROR);
        session.state = kStateEnabled;
        return TWRC_SUCCESS;
    }
    if (!session.feeder.Loaded()) return Fail(kConditionNoMedia);
    StartBatch();
    if (manager_.Notify(session.self, session.application, MSG_XFERREADY) != TWRC_SUCCESS) {
        session.state = kStateOpen;  // nobody would ever hear of the images
        session.pending = 0;
        return Fail(TWCC_OPERATIONERROR);
    }
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_USERINTERFACE / MSG_ENABLEDSUIONLY: state 4 to 5 with the
// settings dialog.
TW_UINT16 DataSource::EnableSourceUiOnly(const TW_USERINTERFACE* userInterface) {
    if (!userInterface) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    if (session.state != kStateOpen) return Fail(TWCC_SEQERROR);
    if (!OpenDialog(static_cast<HWND>(userInterface->hParent), DialogMode::SettingsOnly))
        return Fail(TWCC_OPERATIONERROR);
    session.state = kStateEnabled;
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_USERINTERFACE / MSG_DISABLEDS: state 5 to 4. Pending
// images must be ended or reset first.
TW_UINT16 DataSource::DisableSource() {
    Session& session = *session_;
    if (session.state != kStateEnabled) return Fail(TWCC_SEQERROR);
    session.dialog.Close();
    session.state = kStateOpen;
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_EVENT / MSG_PROCESSEVENT: the dialog's share of the
// application's messages. Notices travel through the Source Manager, so
// TWMessage is always MSG_NULL here.
TW_UINT16 DataSource::ProcessEvent(TW_EVENT* event) {
    if (!event || !event->pEvent) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    if (session.state < kStateEnabled) return Fail(TWCC_SEQERROR);
    event->TWMessage = MSG_NULL;
    return session.dialog.HandleMessage(static_cast<MSG*>(event->pEvent)) ? TWRC_DSEVENT : TWRC_NOTDSEVENT;
}

// DG_CONTROL / DAT_PENDINGXFERS / MSG_GET
TW_UINT16 DataSource::PendingTransfersGet(TW_PENDINGXFERS* pending) {
    if (!pending) return Fail(TWCC_BADVALUE);
    const Session& session = *session_;
    pending->Count = static_cast<TW_UINT16>(session.state >= kStateTransferReady ? session.pending : 0);
    pending->EOJ = 0;
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_PENDINGXFERS / MSG_ENDXFER: state 7 (or 6, discarding the
// image) to 6 while images are pending, else to 5.
TW_UINT16 DataSource::PendingTransfersEnd(TW_PENDINGXFERS* pending) {
    if (!pending) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    if (session.state != kStateTransferReady && session.state != kStateTransferring) return Fail(TWCC_SEQERROR);
    pending->EOJ = 0;
    session.fed = false;
    if (!session.endNeverZero) {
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
    for (int sample = 0; sample < info->SamplesPerPixel; ++sample) info->BitsPerSample[sample] = bitsPerSample;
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
TW_UINT16 DataSource::NativeTransferGet(TW_UINT32* handle) {
    if (!handle) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    if (session.state != kStateTransferReady || session.fed) return Fail(TWCC_SEQERROR);
    *handle = 0;
    if (session.endNeverZero || session.pending == 0) return Fail(kConditionNoMedia);

    session.fed = true;
    const FeedOutcome feed = session.feeder.Feed();
    switch (feed.result) {
        case FeedResult::NoPaper: return Fail(kConditionNoMedia);
        case FeedResult::Jam:
            session.jammed = true;
            return Fail(TWCC_PAPERJAM);
        case FeedResult::Cancelled:
            session.state = kStateTransferring;
            return TWRC_CANCEL;
        case FeedResult::Image: break;
    }
    const NativeForm form =
        session.capabilities.Current(VSCAP_NATIVEASBITMAP) ? NativeForm::BitmapHandle : NativeForm::GlobalDib;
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
    const int limit = static_cast<std::int16_t>(session.capabilities.Current(CAP_XFERCOUNT) & 0xffff);
    if (limit > 0) session.pending = std::min(session.pending, limit);
    session.fed = session.jammed = session.endNeverZero = false;
    session.state = kStateTransferReady;
}

// Capabilities whose values are the device's state.
void DataSource::FollowDevice() {
    Session& session = *session_;
    CapabilityTable& table = session.capabilities;
    table.Follow(CAP_FEEDERLOADED, session.feeder.Loaded() ? 1 : 0);
    table.Follow(VSCAP_FEEDERSHEETS, static_cast<TW_UINT32>(session.feeder.SheetsInTray()));
    table.Follow(VSCAP_JAMATIMAGE, static_cast<TW_UINT32>(session.feeder.JamAtImage()));
    table.Follow(VSCAP_CANCELATIMAGE, static_cast<TW_UINT32>(session.feeder.CancelAtImage()));
    const TW_UINT32 pixelType = table.Current(ICAP_PIXELTYPE);
    table.Follow(ICAP_BITDEPTH, pixelType == TWPT_BW ? 1 : pixelType == TWPT_GRAY ? 8 : 24);
}

// Capabilities that the device must hear of as soon as they change.
void DataSource::ApplyToDevice(TW_UINT16 code) {
    Session& session = *session_;
    const TW_UINT32 value = session.capabilities.Current(code);
    switch (code) {
        case VSCAP_FEEDERSHEETS: session.feeder.Load(static_cast<int>(value)); break;
        case VSCAP_JAMATIMAGE: session.feeder.SetJamAtImage(static_cast<int>(value)); break;
        case VSCAP_CANCELATIMAGE: session.feeder.SetCancelAtImage(static_cast<int>(value)); break;
        case CAP_DUPLEXENABLED: session.feeder.SetDuplex(value != 0); break;
        case CAP_FEEDERORDER:
            session.feeder.SetOrder(value == kFeederLastPageFirst ? FeedOrder::LastPageFirst
                                                                  : FeedOrder::FirstPageFirst);
            break;
        default: break;
    }
}

ScanSettings DataSource::CurrentSettings() const {
    const CapabilityTable& table = session_->capabilities;
    ScanSettings settings;
    switch (table.Current(ICAP_PIXELTYPE)) {
        case TWPT_BW: settings.pixelType = PixelType::BlackWhite; break;
        case TWPT_GRAY: settings.pixelType = PixelType::Gray; break;
        default: settings.pixelType = PixelType::Rgb; break;
    }
    settings.xDpi = WholeOf(table.Current(ICAP_XRESOLUTION));
    settings.yDpi = WholeOf(table.Current(ICAP_YRESOLUTION));
    settings.paper = PaperFor(static_cast<TW_UINT16>(table.Current(ICAP_SUPPORTEDSIZES)));
    settings.brightness = table.Current(ICAP_AUTOBRIGHT) ? 0 : WholeOf(table.Current(ICAP_BRIGHTNESS));
    settings.contrast = WholeOf(table.Current(ICAP_CONTRAST));
    settings.threshold = WholeOf(table.Current(ICAP_THRESHOLD));
    return settings;
}

DialogValues DataSource::CurrentDialogValues() const {
    const CapabilityTable& table = session_->capabilities;
    DialogValues values;
    values.sheets = session_->feeder.SheetsInTray();
    values.duplex = table.Current(CAP_DUPLEXENABLED) != 0;
    values.pixelType = static_cast<TW_UINT16>(table.Current(ICAP_PIXELTYPE));
    values.resolution = WholeOf(table.Current(ICAP_XRESOLUTION));
    values.paperSize = static_cast<TW_UINT16>(table.Current(ICAP_SUPPORTEDSIZES));
    values.brightness = WholeOf(table.Current(ICAP_BRIGHTNESS));
    values.contrast = WholeOf(table.Current(ICAP_CONTRAST));
    values.threshold = WholeOf(table.Current(ICAP_THRESHOLD));
    values.jamAtImage = session_->feeder.JamAtImage();
    values.cancelAtImage = session_->feeder.CancelAtImage();
    values.endTransferNeverZero = table.Current(VSCAP_ENDXFERNEVERZERO) != 0;
    values.nativeAsBitmap = table.Current(VSCAP_NATIVEASBITMAP) != 0;
    return values;
}

bool DataSource::OpenDialog(HWND owner, DialogMode mode) {
    return session_->dialog.Open(
        owner, mode, CurrentDialogValues(),
        [this, mode](const DialogValues& values) { return AcceptDialog(mode, values); },
        [this] { CancelDialog(); });
}

// OK in the dialog: every value is checked as MSG_SET would check it, and
// nothing is taken unless all are good.
std::wstring DataSource::AcceptDialog(DialogMode mode, const DialogValues& values) {
    Session& session = *session_;
    struct Field {
        TW_UINT16 code;
        TW_UINT16 itemType;
        TW_UINT32 item;
        const wchar_t* problem;
    };
    const Field fields[] = {
        {VSCAP_FEEDERSHEETS, TWTY_INT32, static_cast<TW_UINT32>(values.sheets), L"Sheets in feeder: 0 to 500."},
        {CAP_DUPLEXENABLED, TWTY_BOOL, values.duplex ? 1u : 0u, L"Duplex: on or off."},
        {ICAP_PIXELTYPE, TWTY_UINT16, values.pixelType, L"Choose a pixel type."},
        {ICAP_XRESOLUTION, TWTY_FIX32, Fix32Item(values.resolution), L"Choose a resolution."},
        {ICAP_YRESOLUTION, TWTY_FIX32, Fix32Item(values.resolution), L"Choose a resolution."},
        {ICAP_SUPPORTEDSIZES, TWTY_UINT16, values.paperSize, L"Choose a paper size."},
        {ICAP_BRIGHTNESS, TWTY_FIX32, Fix32Item(values.brightness), L"Brightness: -1000 to 1000 in steps of 10."},
        {ICAP_CONTRAST, TWTY_FIX32, Fix32Item(values.contrast), L"Contrast: -1000 to 1000 in steps of 10."},
        {ICAP_THRESHOLD, TWTY_FIX32, Fix32Item(values.threshold), L"Threshold: 0 to 255."},
        {VSCAP_JAMATIMAGE, TWTY_INT32, static_cast<TW_UINT32>(values.jamAtImage), L"Jam at image: 0 to 1000."},
        {VSCAP_CANCELATIMAGE, TWTY_INT32, static_cast<TW_UINT32>(values.cancelAtImage),
         L"Cancel at image: 0 to 1000."},
        {VSCAP_ENDXFERNEVERZERO, TWTY_BOOL, values.endTransferNeverZero ? 1u : 0u, L"End of batch: on or off."},
        {VSCAP_NATIVEASBITMAP, TWTY_BOOL, values.nativeAsBitmap ? 1u : 0u, L"Bitmap handles: on or off."},
    };
    const bool resolutionFits = values.resolution >= -32768 && values.resolution <= 32767;
    const bool levelsFit = std::abs(values.brightness) <= 32767 && std::abs(values.contrast) <= 32767 &&
                           std::abs(values.threshold) <= 32767;
    if (!resolutionFits || !levelsFit) return L"A value is out of range.";
    CapabilityTable candidate = session.capabilities;
    for (const Field& field : fields)
        if (candidate.Set(field.code, field.itemType, field.item).returnCode != TWRC_SUCCESS) return field.problem;

    const bool reloaded = values.sheets != session.feeder.SheetsInTray();
    session.capabilities = candidate;
    if (reloaded) ApplyToDevice(VSCAP_FEEDERSHEETS);
    for (TW_UINT16 code : {CAP_DUPLEXENABLED, VSCAP_JAMATIMAGE, VSCAP_CANCELATIMAGE}) ApplyToDevice(code);

    if (mode == DialogMode::SettingsOnly) {
        session.dialog.Close();
        manager_.NotifyClosedOk(session.self, session.application);
        return L"";
    }
    if (!session.feeder.Loaded()) return L"The feeder is empty: load sheets or cancel.";
    StartBatch();
    if (manager_.Notify(session.self, session.application, MSG_XFERREADY) != TWRC_SUCCESS) {
        session.state = kStateEnabled;  // nobody would hear of the images
        session.pending = 0;
        return L"The Source Manager did not take the notice.";
    }
    session.dialog.Close();
    return L"";
}

// Cancel in the dialog (or its close box): nothing is taken, and the source
// asks to be closed.
void DataSource::CancelDialog() {
    Session& session = *session_;
    session.dialog.Close();
    manager_.Notify(session.self, session.application, MSG_CLOSEDSREQ);
}

}  // namespace vscanner
