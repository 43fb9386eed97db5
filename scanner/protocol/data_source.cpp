// Dispatch of the operation triplets, the identity, the entry point and the
// status.
#include "data_source.h"

#include "blank_backs.h"
#include "session.h"
#include "virtual_scanner.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vscanner {
namespace {

struct Paper {
    TW_UINT16 code;
    PaperSize size;  // thousandths of an inch
};

constexpr Paper kPapers[] = {
    {TWSS_A4, {8268, 11693}},   {TWSS_USLETTER, {8500, 11000}}, {TWSS_USLEGAL, {8500, 14000}},
    {TWSS_A5, {5827, 8268}},    {TWSS_JISB5, {7165, 10118}},    {TWSS_USEXECUTIVE, {7250, 10500}},
    {TWSS_NONE, {8500, 14000}},  // no fixed size: the whole scanning area
};

void CopyText(char (&field)[34], const char* text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

std::string EnvironmentText(const char* name);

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
    if (EnvironmentText(VIRTUAL_SCANNER_ENV_ODDTEXT) == "1") {
        CopyText(identity->Manufacturer, VIRTUAL_SCANNER_ODD_MANUFACTURER);
        CopyText(identity->Version.Info, VIRTUAL_SCANNER_ODD_VERSION);
    }
}

// A variable of the environment of the process that loaded the scanner, or
// "" when it is not set or too long to mean anything here.
std::string EnvironmentText(const char* name) {
    char text[256];
    const DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
    if (length == 0 || length >= sizeof text) return {};
    return std::string(text, length);
}

// The numbers of a list such as "0x1192, 4353" (decimal or 0x hexadecimal,
// apart by commas or spaces); what is not a number up to 65535 is skipped.
std::vector<TW_UINT16> NumbersOf(const std::string& text) {
    std::vector<TW_UINT16> numbers;
    const char* at = text.c_str();
    while (*at) {
        if (*at == ',' || *at == ' ') {
            ++at;
            continue;
        }
        char* end = nullptr;
        const unsigned long number = std::strtoul(at, &end, 0);
        if (end == at) {
            while (*at && *at != ',' && *at != ' ') ++at;
            continue;
        }
        if ((*end == '\0' || *end == ',' || *end == ' ') && number <= 0xffff)
            numbers.push_back(static_cast<TW_UINT16>(number));
        at = end;
        while (*at && *at != ',' && *at != ' ') ++at;
    }
    return numbers;
}

}  // namespace

PaperSize PaperFor(TW_UINT16 code) {
    for (const Paper& paper : kPapers)
        if (paper.code == code) return paper.size;
    return kPapers[0].size;
}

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

TW_UINT16 DataSource::Control(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 message,
                              TW_MEMREF data) {
    // Before the source is open only these operations make sense.
    const bool beforeOpen =
        (dat == DAT_IDENTITY && (message == MSG_GET || message == MSG_OPENDS)) ||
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
        if (message == MSG_ENABLEDS)
            return EnableSource(static_cast<const TW_USERINTERFACE*>(data));
        if (message == MSG_ENABLEDSUIONLY)
            return EnableSourceUiOnly(static_cast<const TW_USERINTERFACE*>(data));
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
    case DAT_SETUPMEMXFER:
        if (message == MSG_GET) return SetupMemoryTransferGet(static_cast<TW_SETUPMEMXFER*>(data));
        break;
    default: break;
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 DataSource::Image(TW_UINT16 dat, TW_UINT16 message, TW_MEMREF data) {
    if (message != MSG_GET) return Fail(TWCC_BADPROTOCOL);
    switch (dat) {
    case DAT_IMAGEINFO: return ImageInfoGet(static_cast<TW_IMAGEINFO*>(data));
    case DAT_IMAGELAYOUT: return ImageLayoutGet(static_cast<TW_IMAGELAYOUT_VS*>(data));
    case DAT_IMAGENATIVEXFER: return NativeTransferGet(static_cast<TW_HANDLE*>(data));
    case DAT_IMAGEMEMXFER: return MemoryTransferGet(static_cast<TW_IMAGEMEMXFER*>(data));
    case DAT_PALETTE8: return PaletteGet(static_cast<TW_PALETTE8*>(data));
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
    PowerOnFromEnvironment();
    return TWRC_SUCCESS;
}

// What a host that knows only the standard capabilities cannot set, set for
// every open by the environment (see virtual_scanner.h): capabilities the
// scanner keeps to itself, and the faults of the first batch.
void DataSource::PowerOnFromEnvironment() {
    CapabilityTable& table = session_->capabilities;
    for (TW_UINT16 code : NumbersOf(EnvironmentText(VIRTUAL_SCANNER_ENV_UNREPORTED)))
        table.LeaveOut(code);
    static constexpr struct {
        const char* variable;
        TW_UINT16 capability;
    } kFaults[] = {{VIRTUAL_SCANNER_ENV_JAMATIMAGE, VSCAP_JAMATIMAGE},
                   {VIRTUAL_SCANNER_ENV_CANCELATIMAGE, VSCAP_CANCELATIMAGE},
                   {VIRTUAL_SCANNER_ENV_FAILATIMAGE, VSCAP_FAILATIMAGE}};
    for (const auto& fault : kFaults) {
        const std::vector<TW_UINT16> image = NumbersOf(EnvironmentText(fault.variable));
        if (image.size() == 1 &&
            table.Set(fault.capability, TWTY_UINT16, image[0]).returnCode == TWRC_SUCCESS)
            ApplyToDevice(fault.capability);
    }

    // The sources that do not do as they are told.
    Session& session = *session_;
    const std::vector<TW_UINT16> bound = NumbersOf(EnvironmentText(VIRTUAL_SCANNER_ENV_ENDLESS));
    if (bound.size() == 1 && bound[0] > 0) session.endlessBound = bound[0];
    if (EnvironmentText(VIRTUAL_SCANNER_ENV_KEEPSPAPER) == "1") {
        session.keepsPaper = true;
        table.OfferFirst(ICAP_SUPPORTEDSIZES, TWSS_NONE);
        table.Follow(ICAP_SUPPORTEDSIZES, TWSS_NONE);
    }
    const std::string dialog = EnvironmentText(VIRTUAL_SCANNER_ENV_SETTINGSDIALOG);
    if (dialog == "1" || dialog == "2") {
        session.settingsDialog = dialog[0] - '0';
        table.Follow(CAP_ENABLEDSUIONLY, session.settingsDialog == 1 ? 0 : 1);
    }
    const std::vector<TW_UINT16> backs = NumbersOf(EnvironmentText(VIRTUAL_SCANNER_ENV_BLANKBACKS));
    if (backs.size() == 1 && backs[0] >= 1 && backs[0] <= kBlankBackLast)
        session_->feeder.SetBlankBacks(static_cast<BlankBack>(backs[0]));
    // A driver that hangs: no capability, since a host could never undo it.
    const std::vector<TW_UINT16> hang = NumbersOf(EnvironmentText(VIRTUAL_SCANNER_ENV_HANGATIMAGE));
    if (hang.size() == 1 && hang[0] >= 1 && hang[0] <= 1000) session_->hangAtImage = hang[0];
    session_->memorySettings = MemorySettingsFromEnvironment();
    session_->compressedSettings = CompressedSettingsFromEnvironment();
    if (session_->memorySettings.refuseNative) table.OfferMemoryTransfersOnly();
    if (EnvironmentText(VIRTUAL_SCANNER_ENV_PIXELFLAVOR) == "1")
        table.Set(ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_VANILLA);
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

}  // namespace vscanner
