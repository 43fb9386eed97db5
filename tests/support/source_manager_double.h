// The test side of the Source Manager double (testdoubles/twain_32). The
// twain_32.dll in the prefix hands every DSM_Entry call to this program; here
// each call is recorded byte for byte and answered by a GoogleMock object
// whose default answers come from FakeSourceManager, a scriptable Source
// Manager with sources, capabilities, status codes, event notices and native
// transfers of generated bitmaps.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pagorin.h"
#include "support/twain_facts.h"
#include "tests/support/dib_builder.h"

namespace pagorin::test {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const void* data, std::size_t size);
template <typename T>
Bytes BytesOf(const T& value) {
    return BytesOf(&value, sizeof value);
}

// One event at the Source Manager: its module loaded or unloaded, or a call.
struct DsmRecord {
    enum class Kind { Loaded, Unloaded, Call } kind = Kind::Call;
    HMODULE module = nullptr;  // Loaded and Unloaded
    Bytes origin;              // 156 bytes, or empty for a null origin
    Bytes destination;         // 156 bytes, or empty for a null destination
    TW_UINT32 dataGroup = 0;
    TW_UINT16 dataType = 0;
    TW_UINT16 message = 0;
    TW_MEMREF data = nullptr;  // the pointer as received
    Bytes dataSent;            // the record at data as it arrived (size by DAT)
    Bytes dataReturned;        // the same bytes after the answer
    Bytes container;           // MSG_SET on DAT_CAPABILITY: the container's bytes
    SIZE_T containerSize = 0;  // and its GlobalSize
    UINT containerFlags = 0;   // and GlobalFlags (lock count in the low byte)
    MSG event{};               // DAT_EVENT: the Win32 message offered
    TW_UINT16 result = 0;

    bool Is(TW_UINT16 dat, TW_UINT16 msg) const {
        return kind == Kind::Call && dataType == dat && message == msg;
    }
    const TW_IDENTITY& Origin() const;
    const TW_IDENTITY& Destination() const;
};

// Readable names of triples, for failure messages and sequence checks.
std::string TripleName(TW_UINT16 dataType, TW_UINT16 message);

// What a source answers to MSG_GET for one capability.
struct CapabilityReply {
    TW_UINT16 result = TWRC_SUCCESS;
    TW_UINT16 conType = TWON_ONEVALUE;
    Bytes container;                  // the container's bytes, laid out as the TWAIN record
    bool nullContainer = false;       // answer success without a container
    bool discardedContainer = false;  // answer success with a block that cannot be locked
};

// A TW_ONEVALUE's six bytes: ItemType, then Item.
Bytes OneValueBytes(TW_UINT16 itemType, TW_UINT32 item);
CapabilityReply OneValue(TW_UINT16 itemType, TW_UINT32 item);
CapabilityReply Range(TW_UINT16 itemType, TW_UINT32 minValue, TW_UINT32 maxValue,
                      TW_UINT32 stepSize, TW_UINT32 defaultValue, TW_UINT32 currentValue);
// Items given as 32-bit numbers and written at the item type's width;
// item bytes can also be given raw.
CapabilityReply Enumeration(TW_UINT16 itemType, const std::vector<TW_UINT32>& items,
                            TW_UINT32 currentIndex, TW_UINT32 defaultIndex);
CapabilityReply Array(TW_UINT16 itemType, const std::vector<TW_UINT32>& items);
CapabilityReply RawContainer(TW_UINT16 conType, Bytes bytes);
CapabilityReply Refused(TW_UINT16 result = TWRC_FAILURE);
// Success with a discarded block: GlobalLock gives null, GlobalFree works.
CapabilityReply Discarded(TW_UINT16 conType);

// The shared TWAIN facts (support/twain_facts.h): an item's width, and a
// number as the 32 bits of the nearest TW_FIX32.
using twain::ItemWidth;
constexpr TW_UINT32 Fix32(double value) {
    return twain::Fix32FromDouble(value);
}

// A global-memory DIB that a fake source delivers (BITMAPINFOHEADER, a gray
// palette for 8 bits or fewer, pixels from the seed), built from the DibSpec's
// size, depth, resolution and seed.
HGLOBAL MakeDib(const DibSpec& spec);
Bytes DibBytes(const DibSpec& spec);

struct Transfer {
    TW_UINT16 result = TWRC_XFERDONE;
    DibSpec dib;
};

// A posted thread message that the fake's MSG_PROCESSEVENT treats as the
// source's own: wParam is the notice it writes into TWMessage, lParam the
// return code it answers (TWRC_DSEVENT unless a test says otherwise).
constexpr UINT kSourceNoticeMessage = WM_APP + 0x51;
void PostSourceNotice(TW_UINT16 notice, TW_UINT16 result = TWRC_DSEVENT);

// A scriptable Source Manager with its sources. Public fields are the script.
class FakeSourceManager {
public:
    FakeSourceManager();
    ~FakeSourceManager();

    TW_UINT16 Entry(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup,
                    TW_UINT16 dataType, TW_UINT16 message, TW_MEMREF data);

    // Adds an installed source; its Id is its position plus 1.
    TW_IDENTITY& AddSource(const char* productName);

    // DAT_PARENT
    TW_UINT16 openDsmResult = TWRC_SUCCESS;
    TW_UINT16 closeDsmResult = TWRC_SUCCESS;
    TW_UINT32 applicationId = 77;  // written into the origin at MSG_OPENDSM

    // DAT_IDENTITY
    std::vector<TW_IDENTITY> sources;
    int defaultSource = 0;                    // index; -1: MSG_GETDEFAULT fails
    TW_UINT16 getFirstResult = TWRC_SUCCESS;  // forced answer when not success
    int userSelection = -1;                   // MSG_USERSELECT: index chosen, -1 cancel
    TW_UINT16 openDsResult = TWRC_SUCCESS;

    // DAT_CAPABILITY: replies for MSG_GET, and what MSG_SET answers. A
    // successful MSG_SET makes the value the source's current one.
    std::map<TW_UINT16, CapabilityReply> capabilities;
    std::map<TW_UINT16, TW_UINT16> setResults;  // cap -> return code; default success
    // DAT_STATUS: the condition code of the source's last operation.
    TW_UINT16 conditionCode = TWCC_SUCCESS;
    TW_UINT16 statusResult = TWRC_SUCCESS;

    // DAT_USERINTERFACE
    TW_UINT16 enableResult = TWRC_SUCCESS;
    TW_UINT16 enableUiOnlyResult = TWRC_SUCCESS;
    TW_UINT16 disableResult = TWRC_SUCCESS;

    // DAT_IMAGENATIVEXFER and DAT_PENDINGXFERS: images still to come. With
    // stuckEndTransfer the source's MSG_ENDXFER fails and leaves Count as it
    // was, as some real sources do.
    std::deque<Transfer> transfers;
    bool stuckEndTransfer = false;
    // Handles the fake gave out as native images and as containers.
    std::vector<HGLOBAL> imagesGiven;
    std::vector<HGLOBAL> containersGiven;

private:
    TW_UINT16 Identity(TW_UINT16 message, pTW_IDENTITY identity);
    TW_UINT16 Capability(TW_UINT16 message, pTW_CAPABILITY capability);
    std::size_t nextSource_ = 0;
};

// One call as the Source Manager double receives it, for an interceptor.
struct DsmRequest {
    pTW_IDENTITY origin = nullptr;
    pTW_IDENTITY destination = nullptr;
    TW_UINT32 dataGroup = 0;
    TW_UINT16 dataType = 0;
    TW_UINT16 message = 0;
    TW_MEMREF data = nullptr;

    bool Is(TW_UINT16 dat, TW_UINT16 msg) const { return dataType == dat && message == msg; }
};

// Answers a call in the fake's place: passOn() hands the request to the fake
// and gives its return code, so an interceptor acts before the fake, after
// it, or instead of it.
using DsmInterceptor =
    std::function<TW_UINT16(const DsmRequest& request, const std::function<TW_UINT16()>& passOn)>;

class MockSourceManager {
public:
    MOCK_METHOD(TW_UINT16, Entry,
                (pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup,
                 TW_UINT16 dataType, TW_UINT16 message, TW_MEMREF data));
};

// Installs itself as the Source Manager for its lifetime: every call is
// recorded, then answered by `mock`, whose default action is `fake`.
class SourceManagerDouble {
public:
    SourceManagerDouble();
    ~SourceManagerDouble();
    SourceManagerDouble(const SourceManagerDouble&) = delete;
    SourceManagerDouble& operator=(const SourceManagerDouble&) = delete;

    FakeSourceManager fake;
    testing::NiceMock<MockSourceManager> mock;

    const std::vector<DsmRecord>& Records() const { return records_; }
    std::vector<DsmRecord> Calls() const;  // calls only
    std::vector<DsmRecord> Calls(TW_UINT16 dataType, TW_UINT16 message) const;
    std::vector<std::string> CallNames() const;  // TripleName of each call
    void ClearRecords() { records_.clear(); }

    // From now on every call is answered by `interceptor` (the mock's default
    // answer); calls are still recorded.
    void Intercept(DsmInterceptor interceptor);

    // Used by the exported entry points.
    TW_UINT16 Dispatch(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup,
                       TW_UINT16 dataType, TW_UINT16 message, TW_MEMREF data);
    void ModuleEvent(HMODULE module, bool loaded);

private:
    std::vector<DsmRecord> records_;
};

// Test fixture base: a Source Manager double, and at the end the library's
// connection closed so the next test starts without one.
class SourceManagerTest : public testing::Test {
protected:
    void TearDown() override { ScnCloseManager(); }
    SourceManagerDouble dsm;

    // ScnOpenManager with plain values; the fake answers MSG_OPENDSM.
    TW_UINT16 OpenManager(HWND window = nullptr) {
        return ScnOpenManager(nullptr, 0, window, "Pagorin Tests", "Tests", "Test Host", 1, 0,
                              TWLG_ENGLISH, TWCY_USA);
    }
};

}  // namespace pagorin::test
