// Capability negotiation, and the capabilities that follow or drive the device.
#include "data_source.h"

#include "containers.h"
#include "session.h"
#include "virtual_scanner.h"

namespace vscanner {

// DG_CONTROL / DAT_CAPABILITY / MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT,
// MSG_QUERYSUPPORT in states 4 to 7; MSG_SET, MSG_RESET, MSG_RESETALL in
// state 4 only.
TW_UINT16 DataSource::Capability(TW_UINT16 message, TW_CAPABILITY* capability) {
    // A null request fails before the session is touched. FollowDevice runs first, so every answer
    // below reflects the device as it is now.
    if (!capability) return Fail(TWCC_BADVALUE);
    Session& session = *session_;
    FollowDevice();
    Outcome outcome;
    switch (message) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
    case kMsgQuerySupport: outcome = session.capabilities.Get(message, capability); break;
    case MSG_SET: {
        // Changes are taken only in the open state; any other state gets TWCC_SEQERROR.
        if (session.state != kStateOpen) return Fail(TWCC_SEQERROR);
        if (!session.capabilities.Reports(capability->Cap)) return Fail(TWCC_CAPUNSUPPORTED);
        TW_UINT16 itemType = 0;
        TW_UINT32 item = 0;
        // Only a one-value container is accepted; an enumeration, range or array fails with
        // TWCC_BADVALUE.
        if (capability->ConType != TWON_ONEVALUE ||
            !ReadOneValue(capability->hContainer, &itemType, &item))
            return Fail(TWCC_BADVALUE);
        outcome = session.capabilities.Set(capability->Cap, itemType, item);
        // The device hears of the change only when the table took it. FollowDevice then reads back
        // what the device now holds and reapplies the overrides, so a later MSG_GET may differ
        // from what was set.
        if (outcome.returnCode == TWRC_SUCCESS) ApplyToDevice(capability->Cap);
        FollowDevice();
        break;
    }
    case MSG_RESET:
        if (session.state != kStateOpen) return Fail(TWCC_SEQERROR);
        outcome = session.capabilities.Reset(capability->Cap);
        if (outcome.returnCode != TWRC_SUCCESS) break;
        ApplyToDevice(capability->Cap);
        FollowDevice();
        // On success the request is answered with the MSG_GET container of the reset capability,
        // so the caller sees its new state.
        outcome = session.capabilities.Get(MSG_GET, capability);
        break;
    case kMsgResetAll:
        if (session.state != kStateOpen) return Fail(TWCC_SEQERROR);
        session.capabilities.ResetAll();
        // After the table is back at its defaults, these six are pushed to the feeder because each
        // one drives device state.
        for (TW_UINT16 code : {VSCAP_FEEDERSHEETS, VSCAP_JAMATIMAGE, VSCAP_CANCELATIMAGE,
                               VSCAP_FAILATIMAGE, CAP_DUPLEXENABLED, CAP_FEEDERORDER})
            ApplyToDevice(code);
        break;
    default: return Fail(TWCC_CAPBADOPERATION);
    }
    // The condition is stored only for failures that reach this line; early returns go through
    // Fail instead.
    if (outcome.returnCode != TWRC_SUCCESS) condition_ = outcome.condition;
    return outcome.returnCode;
}

// Capabilities whose values are the device's state.
void DataSource::FollowDevice() {
    Session& session = *session_;
    CapabilityTable& table = session.capabilities;
    // Feeder values are written through Follow, so they bypass the range and settable checks of
    // MSG_SET.
    table.Follow(CAP_FEEDERLOADED, session.feeder.Loaded() ? 1 : 0);
    table.Follow(VSCAP_FEEDERSHEETS, static_cast<TW_UINT32>(session.feeder.SheetsInTray()));
    table.Follow(VSCAP_JAMATIMAGE, static_cast<TW_UINT32>(session.feeder.JamAtImage()));
    table.Follow(VSCAP_CANCELATIMAGE, static_cast<TW_UINT32>(session.feeder.CancelAtImage()));
    table.Follow(VSCAP_FAILATIMAGE, static_cast<TW_UINT32>(session.feeder.FailAtImage()));
    const TW_UINT32 pixelType = table.Current(ICAP_PIXELTYPE);
    // Bit depth is derived and never set directly: black and white gives 1, gray gives 8, and any
    // other pixel type gives 24.
    table.Follow(ICAP_BITDEPTH, pixelType == TWPT_BW ? 1 : pixelType == TWPT_GRAY ? 8 : 24);
    // What the sources that do not do as they are told read back, whatever
    // was set.
    if (session.endlessBound > 0) table.Follow(CAP_XFERCOUNT, 0xffff);
    if (session.keepsPaper) table.Follow(ICAP_SUPPORTEDSIZES, TWSS_NONE);
}

// Capabilities that the device must hear of as soon as they change.
void DataSource::ApplyToDevice(TW_UINT16 code) {
    Session& session = *session_;
    // Codes not handled in the switch do nothing here.
    const TW_UINT32 value = session.capabilities.Current(code);
    switch (code) {
    case VSCAP_FEEDERSHEETS: session.feeder.Load(static_cast<int>(value)); break;
    case VSCAP_JAMATIMAGE: session.feeder.SetJamAtImage(static_cast<int>(value)); break;
    case VSCAP_CANCELATIMAGE: session.feeder.SetCancelAtImage(static_cast<int>(value)); break;
    case VSCAP_FAILATIMAGE: session.feeder.SetFailAtImage(static_cast<int>(value)); break;
    case CAP_DUPLEXENABLED: session.feeder.SetDuplex(value != 0); break;
    case CAP_FEEDERORDER:
        // Any value other than last-page-first selects first-page-first.
        session.feeder.SetOrder(value == kFeederLastPageFirst ? FeedOrder::LastPageFirst
                                                              : FeedOrder::FirstPageFirst);
        break;
    default: break;
    }
}

ScanSettings DataSource::CurrentSettings() const {
    const CapabilityTable& table = session_->capabilities;
    ScanSettings settings;
    // Pixel types other than BW and GRAY scan as RGB.
    switch (table.Current(ICAP_PIXELTYPE)) {
    case TWPT_BW: settings.pixelType = PixelType::BlackWhite; break;
    case TWPT_GRAY: settings.pixelType = PixelType::Gray; break;
    default: settings.pixelType = PixelType::Rgb; break;
    }
    settings.xDpi = WholeOf(table.Current(ICAP_XRESOLUTION));
    settings.yDpi = WholeOf(table.Current(ICAP_YRESOLUTION));
    // With keepsPaper the table's paper size is ignored in favour of TWSS_NONE, matching what
    // FollowDevice reports.
    settings.paper =
        PaperFor(session_->keepsPaper ? TW_UINT16(TWSS_NONE)
                                      : static_cast<TW_UINT16>(table.Current(ICAP_SUPPORTEDSIZES)));
    // Auto brightness forces a brightness of 0 in place of the set value.
    settings.brightness =
        table.Current(ICAP_AUTOBRIGHT) ? 0 : WholeOf(table.Current(ICAP_BRIGHTNESS));
    settings.contrast = WholeOf(table.Current(ICAP_CONTRAST));
    settings.threshold = WholeOf(table.Current(ICAP_THRESHOLD));
    const MemorySettings& memory = session_->memorySettings;
    // Positive memory settings override the capabilities: a pageDpi of 300 sets both axes to 300
    // whatever the resolution capabilities hold, and a positive width replaces the paper with that
    // width and height in mils.
    if (memory.pageWidthMils > 0) settings.paper = {memory.pageWidthMils, memory.pageHeightMils};
    if (memory.pageDpi > 0) settings.xDpi = settings.yDpi = memory.pageDpi;
    return settings;
}

}  // namespace vscanner
