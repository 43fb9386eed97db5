// Enabling and disabling, the application's events and the settings dialog.
#include "data_source.h"

#include "containers.h"
#include "session.h"
#include "virtual_scanner.h"

#include <cstdlib>

namespace vscanner {

// DG_CONTROL / DAT_USERINTERFACE / MSG_ENABLEDS: state 4 to 5. With ShowUI
// the dialog decides; without it the batch is ready at once.
TW_UINT16 DataSource::EnableSource(const TW_USERINTERFACE* userInterface) {
    if (!userInterface) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    if (session.state != kStateOpen) return Fail(TWCC_SEQERROR);
    // With ShowUI no batch starts here. The source stays in state 5 with nothing pending until OK
    // in the dialog, where AcceptDialog starts the batch.
    if (userInterface->ShowUI) {
        if (!OpenDialog(static_cast<HWND>(userInterface->hParent), DialogMode::Scan))
            return Fail(TWCC_OPERATIONERROR);
        session.state = kStateEnabled;
        return TWRC_SUCCESS;
    }
    // Without a dialog, an empty feeder fails at once and the source stays in state 4.
    if (!session.feeder.Loaded()) return Fail(kConditionNoMedia);
    // StartBatch sets state 6 and the pending count before the notice goes out, so the images are
    // ready by the time the application hears of them.
    StartBatch();
    // A refused notice undoes what StartBatch did, back to state 4 with nothing pending, because
    // no dialog is open that could try again.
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
    // settingsDialog chooses the answer under test: 1 refuses with TWCC_BADPROTOCOL, 2 with
    // TWCC_DENIED, and any other value opens the dialog.
    if (session.settingsDialog == 1) return Fail(TWCC_BADPROTOCOL);
    if (session.settingsDialog == 2) return Fail(TWCC_DENIED);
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
    // Close also runs when no dialog was ever opened, as on the path without ShowUI.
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
    // Any state from 5 upward passes, so the dialog keeps getting its messages while a batch is
    // pending.
    if (session.state < kStateEnabled) return Fail(TWCC_SEQERROR);
    event->TWMessage = MSG_NULL;
    return session.dialog.HandleMessage(static_cast<MSG*>(event->pEvent)) ? TWRC_DSEVENT
                                                                          : TWRC_NOTDSEVENT;
}

// Seeds the dialog from the capability table's current values and the feeder's own settings. The
// fixed-point capabilities go through WholeOf.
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

// The callbacks capture this and the mode. They are valid only while this DataSource exists, and
// the mode tells AcceptDialog whether OK starts a batch.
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
    // Pairs a capability with the item MSG_SET would receive and the text shown when the table
    // refuses that item.
    struct Field {
        TW_UINT16 code;
        TW_UINT16 itemType;
        TW_UINT32 item;
        const wchar_t* problem;
    };
    // Both resolutions take the same value, so X and Y stay equal. Booleans go as 1 or 0.
    const Field fields[] = {
        {VSCAP_FEEDERSHEETS, TWTY_INT32, static_cast<TW_UINT32>(values.sheets),
         L"Sheets in feeder: 0 to 500."},
        {CAP_DUPLEXENABLED, TWTY_BOOL, values.duplex ? 1u : 0u, L"Duplex: on or off."},
        {ICAP_PIXELTYPE, TWTY_UINT16, values.pixelType, L"Choose a pixel type."},
        {ICAP_XRESOLUTION, TWTY_FIX32, Fix32Item(values.resolution), L"Choose a resolution."},
        {ICAP_YRESOLUTION, TWTY_FIX32, Fix32Item(values.resolution), L"Choose a resolution."},
        {ICAP_SUPPORTEDSIZES, TWTY_UINT16, values.paperSize, L"Choose a paper size."},
        {ICAP_BRIGHTNESS, TWTY_FIX32, Fix32Item(values.brightness),
         L"Brightness: -1000 to 1000 in steps of 10."},
        {ICAP_CONTRAST, TWTY_FIX32, Fix32Item(values.contrast),
         L"Contrast: -1000 to 1000 in steps of 10."},
        {ICAP_THRESHOLD, TWTY_FIX32, Fix32Item(values.threshold), L"Threshold: 0 to 255."},
        {VSCAP_JAMATIMAGE, TWTY_INT32, static_cast<TW_UINT32>(values.jamAtImage),
         L"Jam at image: 0 to 1000."},
        {VSCAP_CANCELATIMAGE, TWTY_INT32, static_cast<TW_UINT32>(values.cancelAtImage),
         L"Cancel at image: 0 to 1000."},
        {VSCAP_ENDXFERNEVERZERO, TWTY_BOOL, values.endTransferNeverZero ? 1u : 0u,
         L"End of batch: on or off."},
        {VSCAP_NATIVEASBITMAP, TWTY_BOOL, values.nativeAsBitmap ? 1u : 0u,
         L"Bitmap handles: on or off."},
    };
    // The whole part of a TW_FIX32 is a signed 16-bit number, so these checks run before the table
    // sees the values. For example, a resolution of 40000 is turned away here with the general
    // text rather than the field's own.
    const bool resolutionFits = values.resolution >= -32768 && values.resolution <= 32767;
    const bool levelsFit = std::abs(values.brightness) <= 32767 &&
                           std::abs(values.contrast) <= 32767 &&
                           std::abs(values.threshold) <= 32767;
    if (!resolutionFits || !levelsFit) return L"A value is out of range.";
    // The checks run on a copy, so a refusal part way through leaves the live table untouched. The
    // first failing field's text is returned and the later fields are not tried.
    CapabilityTable candidate = session.capabilities;
    for (const Field& field : fields)
        if (candidate.Set(field.code, field.itemType, field.item).returnCode != TWRC_SUCCESS)
            return field.problem;

    // The feeder sheets are applied only when the count differs from the tray's, so an unchanged
    // count leaves the feeder as it is.
    const bool reloaded = values.sheets != session.feeder.SheetsInTray();
    session.capabilities = candidate;
    if (reloaded) ApplyToDevice(VSCAP_FEEDERSHEETS);
    // Duplex and the jam and cancel points are pushed to the device on every OK, whatever changed.
    for (TW_UINT16 code : {CAP_DUPLEXENABLED, VSCAP_JAMATIMAGE, VSCAP_CANCELATIMAGE})
        ApplyToDevice(code);

    // Settings only: the values are kept, the dialog closes and the source asks to be closed. The
    // answer to the notice is ignored.
    if (mode == DialogMode::SettingsOnly) {
        session.dialog.Close();
        manager_.NotifyClosedOk(session.self, session.application);
        return L"";
    }
    // The dialog stays open with this text, but the values already checked remain in the table.
    if (!session.feeder.Loaded()) return L"The feeder is empty: load sheets or cancel.";
    StartBatch();
    // A refused notice leaves state 5 with the dialog still open, because it closes only after
    // success. The user can then press OK again or cancel.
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
    // The answer to MSG_CLOSEDSREQ is ignored. The state stays 5 until the application disables
    // the source.
    Session& session = *session_;
    session.dialog.Close();
    manager_.Notify(session.self, session.application, MSG_CLOSEDSREQ);
}

}  // namespace vscanner
