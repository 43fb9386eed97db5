/*
 * A scripted TWAIN Source Manager for tests. The exported PagorinTestDsmEntry passes each request
 * to the installed SourceManagerDouble. Its Dispatch records the origin, destination, triple and
 * the data record's bytes before and after, plus any container set and event offered, then asks
 * the mock. By default the mock answers from FakeSourceManager, which holds the sources,
 * capability replies, queued transfers and the condition code a later DAT_STATUS reports.
 * Intercept lets a test wrap the fake's answer. The helpers build little-endian capability
 * containers in the layouts the fake reads and writes, and DIB pages whose pixels follow from a
 * seed.
 */
#include "tests/support/source_manager_double.h"

#include <cstring>

#include "tests/support/test_memory.h"

namespace pagorin::test {
namespace {

// The most recently constructed double receives the exported calls. With none installed, requests
// fail and module notices are dropped.
SourceManagerDouble* installed = nullptr;

// Gives the size of the data record that Dispatch copies before and after each request. Data types
// not listed give 0, so no bytes are recorded for them.
std::size_t RecordSize(TW_UINT16 dataType) {
    switch (dataType) {
    case DAT_PARENT: return sizeof(HWND);
    case DAT_IDENTITY: return sizeof(TW_IDENTITY);
    case DAT_CAPABILITY: return sizeof(TW_CAPABILITY);
    case DAT_STATUS: return sizeof(TW_STATUS);
    case DAT_USERINTERFACE: return sizeof(TW_USERINTERFACE);
    case DAT_EVENT: return sizeof(TW_EVENT);
    case DAT_PENDINGXFERS: return sizeof(TW_PENDINGXFERS);
    case DAT_IMAGENATIVEXFER: return sizeof(TW_HANDLE);
    default: return 0;
    }
}

// Writes value little-endian, growing the vector as needed. For example, Put(bytes, 2, 0x1234, 2)
// makes bytes[2] 0x34 and bytes[3] 0x12.
void Put(Bytes& bytes, std::size_t offset, TW_UINT32 value, std::size_t width) {
    if (bytes.size() < offset + width) bytes.resize(offset + width);
    for (std::size_t i = 0; i < width && i < 4; ++i) bytes[offset + i] = (value >> (8 * i)) & 0xff;
}

// Bytes past the end read as 0, so a short container yields a zero value rather than an error.
TW_UINT32 Get(const Bytes& bytes, std::size_t offset, std::size_t width) {
    TW_UINT32 value = 0;
    for (std::size_t i = 0; i < width && i < 4 && offset + i < bytes.size(); ++i) {
        value |= TW_UINT32(bytes[offset + i]) << (8 * i);
    }
    return value;
}

HGLOBAL GlobalCopy(const Bytes& bytes) {
    // An empty container still gets a one-byte block, so the source always returns a handle.
    // GMEM_ZEROINIT makes any byte not copied read as 0.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.empty() ? 1 : bytes.size());
    if (!block) return nullptr;
    void* data = GlobalLock(block);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

HGLOBAL DiscardedBlock() {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DISCARDABLE, 16);
    // Reallocating a discardable moveable block to size 0 discards its memory. The handle remains
    // valid, but locking it yields no memory.
    return block ? GlobalReAlloc(block, 0, GMEM_MOVEABLE) : nullptr;
}

}  // namespace

Bytes BytesOf(const void* data, std::size_t size) {
    const auto* first = static_cast<const std::uint8_t*>(data);
    return Bytes(first, first + size);
}

// Reads the recorded bytes as an identity. The request must have had an origin; destination bytes
// are empty for requests sent to the manager itself.
const TW_IDENTITY& DsmRecord::Origin() const {
    return *reinterpret_cast<const TW_IDENTITY*>(origin.data());
}
const TW_IDENTITY& DsmRecord::Destination() const {
    return *reinterpret_cast<const TW_IDENTITY*>(destination.data());
}

// For example, DAT_IDENTITY with MSG_GETNEXT gives "IDENTITY/GETNEXT". Unknown codes give "DAT?"
// or "MSG?".
std::string TripleName(TW_UINT16 dataType, TW_UINT16 message) {
    static const std::map<TW_UINT16, const char*> types = {
        {DAT_CAPABILITY, "CAPABILITY"},       {DAT_EVENT, "EVENT"},
        {DAT_IDENTITY, "IDENTITY"},           {DAT_PARENT, "PARENT"},
        {DAT_PENDINGXFERS, "PENDINGXFERS"},   {DAT_STATUS, "STATUS"},
        {DAT_USERINTERFACE, "USERINTERFACE"}, {DAT_IMAGENATIVEXFER, "IMAGENATIVEXFER"},
    };
    static const std::map<TW_UINT16, const char*> messages = {
        {MSG_GET, "GET"},
        {MSG_SET, "SET"},
        {MSG_RESET, "RESET"},
        {MSG_GETDEFAULT, "GETDEFAULT"},
        {MSG_GETFIRST, "GETFIRST"},
        {MSG_GETNEXT, "GETNEXT"},
        {MSG_OPENDSM, "OPENDSM"},
        {MSG_CLOSEDSM, "CLOSEDSM"},
        {MSG_OPENDS, "OPENDS"},
        {MSG_CLOSEDS, "CLOSEDS"},
        {MSG_USERSELECT, "USERSELECT"},
        {MSG_DISABLEDS, "DISABLEDS"},
        {MSG_ENABLEDS, "ENABLEDS"},
        {MSG_ENABLEDSUIONLY, "ENABLEDSUIONLY"},
        {MSG_PROCESSEVENT, "PROCESSEVENT"},
        {MSG_ENDXFER, "ENDXFER"},
    };
    auto type = types.find(dataType);
    auto name = messages.find(message);
    return std::string(type != types.end() ? type->second : "DAT?") + "/" +
           (name != messages.end() ? name->second : "MSG?");
}

// The layout is ItemType in 2 bytes, then Item in 4 bytes, 6 bytes in all.
Bytes OneValueBytes(TW_UINT16 itemType, TW_UINT32 item) {
    Bytes bytes;
    Put(bytes, 0, itemType, 2);
    Put(bytes, 2, item, 4);
    return bytes;
}

CapabilityReply OneValue(TW_UINT16 itemType, TW_UINT32 item) {
    CapabilityReply reply;
    reply.conType = TWON_ONEVALUE;
    reply.container = OneValueBytes(itemType, item);
    return reply;
}

// The layout is ItemType, then minimum, maximum, step, default and current at offsets 2, 6, 10, 14
// and 18, 22 bytes in all. A MSG_SET rewrites the current value at offset 18.
CapabilityReply Range(TW_UINT16 itemType, TW_UINT32 minValue, TW_UINT32 maxValue,
                      TW_UINT32 stepSize, TW_UINT32 defaultValue, TW_UINT32 currentValue) {
    CapabilityReply reply;
    reply.conType = TWON_RANGE;
    Put(reply.container, 0, itemType, 2);
    Put(reply.container, 2, minValue, 4);
    Put(reply.container, 6, maxValue, 4);
    Put(reply.container, 10, stepSize, 4);
    Put(reply.container, 14, defaultValue, 4);
    Put(reply.container, 18, currentValue, 4);
    return reply;
}

// A 14-byte head (type, count, current index, default index) is followed by the items, each
// ItemWidth(itemType) bytes wide. Three items of width 2 therefore make 20 bytes.
CapabilityReply Enumeration(TW_UINT16 itemType, const std::vector<TW_UINT32>& items,
                            TW_UINT32 currentIndex, TW_UINT32 defaultIndex) {
    CapabilityReply reply;
    reply.conType = TWON_ENUMERATION;
    const std::size_t width = ItemWidth(itemType);
    Put(reply.container, 0, itemType, 2);
    Put(reply.container, 2, static_cast<TW_UINT32>(items.size()), 4);
    Put(reply.container, 6, currentIndex, 4);
    Put(reply.container, 10, defaultIndex, 4);
    reply.container.resize(14 + width * items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        Put(reply.container, 14 + i * width, items[i], width);
    return reply;
}

// A 6-byte head (type and count) is followed by the items at their item width.
CapabilityReply Array(TW_UINT16 itemType, const std::vector<TW_UINT32>& items) {
    CapabilityReply reply;
    reply.conType = TWON_ARRAY;
    const std::size_t width = ItemWidth(itemType);
    Put(reply.container, 0, itemType, 2);
    Put(reply.container, 2, static_cast<TW_UINT32>(items.size()), 4);
    reply.container.resize(6 + width * items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        Put(reply.container, 6 + i * width, items[i], width);
    return reply;
}

// The container is returned byte for byte, with no checks, so a test can offer a malformed layout.
CapabilityReply RawContainer(TW_UINT16 conType, Bytes bytes) {
    CapabilityReply reply;
    reply.conType = conType;
    reply.container = std::move(bytes);
    return reply;
}

// A MSG_GET for this capability returns result and sets TWCC_CAPBADOPERATION.
CapabilityReply Refused(TW_UINT16 result) {
    CapabilityReply reply;
    reply.result = result;
    return reply;
}

// A MSG_GET hands out a handle whose memory is already discarded.
CapabilityReply Discarded(TW_UINT16 conType) {
    CapabilityReply reply;
    reply.conType = conType;
    reply.discardedContainer = true;
    return reply;
}

// Only the size, bit depth and resolution are taken from the page. Every other header field keeps
// its DibSpec default, and bit depths of 8 or fewer get a full gray palette.
Bytes DibBytes(const DibSpec& page) {
    DibSpec spec;
    spec.width = page.width;
    spec.height = page.height;
    spec.bitCount = page.bitCount;
    spec.xDotsPerMeter = page.xDotsPerMeter;
    spec.yDotsPerMeter = page.yDotsPerMeter;
    // At 4 bits there are 16 entries, entry i being i * 255 / 15, so entry 1 is 17. At 1 bit the
    // entries are 0 and 255.
    const DWORD colours = spec.bitCount <= 8 ? (1u << spec.bitCount) : 0;
    for (DWORD i = 0; i < colours; ++i) {
        // Gray ramp palette: entry i is (i, i, i) scaled to the full range.
        const std::uint8_t level =
            static_cast<std::uint8_t>(colours > 1 ? i * 255 / (colours - 1) : 0);
        spec.palette.push_back({level, level, level, 0});
    }
    spec.colorsUsed = colours;
    // A no-op pixel writer leaves the rows zero; the loop below then overwrites them all.
    Bytes bytes = BuildDib(spec, [](int, int, std::uint8_t*) {});
    // Every byte of the rows, padding included, comes from the seed.
    const std::size_t rowBytes = std::size_t(Stride(spec.width, spec.bitCount)) *
                                 (spec.height < 0 ? -spec.height : spec.height);
    // The seed fixes the whole sequence, so the same seed and geometry always give the same bytes.
    std::uint32_t state = page.seed * 2654435761u + 1;
    // Only the last rowBytes bytes, which are the pixel rows, are overwritten; header and palette
    // stay as built. Blank paper takes 0xF0 plus the state's top three bits, so each byte lies
    // between 0xF0 and 0xF7.
    for (std::size_t i = bytes.size() - rowBytes; i < bytes.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // Paper: light gray with a trace of noise.
        bytes[i] = page.blankPaper ? static_cast<std::uint8_t>(0xF0 | (state >> 29))
                                   : static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

// Each call gives a new moveable block, which the caller must free.
HGLOBAL MakeDib(const DibSpec& spec) {
    return GlobalCopy(DibBytes(spec));
}

// Posts to the calling thread's queue with the notice in wParam and the result in lParam.
// DAT_EVENT turns these back into TWMessage and the return code when that message is offered.
void PostSourceNotice(TW_UINT16 notice, TW_UINT16 result) {
    PostThreadMessageW(GetCurrentThreadId(), kSourceNoticeMessage, notice, result);
}

// ---------------------------------------------------------------------------

FakeSourceManager::FakeSourceManager() = default;

FakeSourceManager::~FakeSourceManager() = default;

// Ids count from 1 by position, and MinorNum is the index. The returned reference is valid only
// until the next change to sources, because push_back may reallocate.
TW_IDENTITY& FakeSourceManager::AddSource(const char* productName) {
    TW_IDENTITY identity{};
    identity.Id = static_cast<TW_UINT32>(sources.size() + 1);
    identity.Version.MajorNum = 1;
    identity.Version.MinorNum = static_cast<TW_UINT16>(sources.size());
    std::snprintf(identity.Version.Info, sizeof identity.Version.Info, "%s 1.%u", productName,
                  static_cast<unsigned>(sources.size()));
    identity.ProtocolMajor = 2;
    identity.ProtocolMinor = 1;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::snprintf(identity.Manufacturer, sizeof identity.Manufacturer, "Fake Devices");
    std::snprintf(identity.ProductFamily, sizeof identity.ProductFamily, "Fake Scanners");
    std::snprintf(identity.ProductName, sizeof identity.ProductName, "%s", productName);
    sources.push_back(identity);
    return sources.back();
}

TW_UINT16 FakeSourceManager::Identity(TW_UINT16 message, pTW_IDENTITY identity) {
    switch (message) {
    case MSG_GETDEFAULT:
        // An out-of-range default fails and leaves TWCC_NODS for the next status request.
        if (defaultSource < 0 || defaultSource >= static_cast<int>(sources.size())) {
            conditionCode = TWCC_NODS;
            return TWRC_FAILURE;
        }
        *identity = sources[defaultSource];
        return TWRC_SUCCESS;
    case MSG_GETFIRST:
        // GETFIRST resets the cursor even when a forced result is returned; in that case no
        // identity is written.
        nextSource_ = 0;
        if (getFirstResult != TWRC_SUCCESS) return getFirstResult;
        // Otherwise GETFIRST hands out the first source exactly as GETNEXT would.
        [[fallthrough]];
    case MSG_GETNEXT:
        if (nextSource_ >= sources.size()) return TWRC_ENDOFLIST;
        *identity = sources[nextSource_++];
        return TWRC_SUCCESS;
    case MSG_USERSELECT:
        // A negative selection cancels and leaves the default as it was. Any other selection
        // becomes the default that later GETDEFAULT requests return.
        if (userSelection < 0) return TWRC_CANCEL;
        defaultSource = userSelection;
        *identity = sources[userSelection];
        return TWRC_SUCCESS;
    case MSG_OPENDS:
        if (openDsResult != TWRC_SUCCESS) return openDsResult;
        // Sources are matched by ProductName alone, and the first match's full identity is written
        // back to the caller.
        for (const TW_IDENTITY& source : sources) {
            if (std::strcmp(source.ProductName, identity->ProductName) == 0) {
                *identity = source;
                return TWRC_SUCCESS;
            }
        }
        conditionCode = TWCC_NODS;
        return TWRC_FAILURE;
    case MSG_CLOSEDS: return TWRC_SUCCESS;
    default: return TWRC_FAILURE;
    }
}

TW_UINT16 FakeSourceManager::Capability(TW_UINT16 message, pTW_CAPABILITY capability) {
    auto reply = capabilities.find(capability->Cap);
    if (message == MSG_GET) {
        // A capability that was never scripted is reported as unsupported.
        if (reply == capabilities.end()) {
            conditionCode = TWCC_CAPUNSUPPORTED;
            return TWRC_FAILURE;
        }
        if (reply->second.result != TWRC_SUCCESS) {
            conditionCode = TWCC_CAPBADOPERATION;
            return reply->second.result;
        }
        capability->ConType = reply->second.conType;
        // Each GET hands out a new block, a discarded handle, or null; every non-null handle is
        // kept in containersGiven.
        capability->hContainer = reply->second.nullContainer ? nullptr
                                 : reply->second.discardedContainer
                                     ? DiscardedBlock()
                                     : GlobalCopy(reply->second.container);
        if (capability->hContainer) containersGiven.push_back(capability->hContainer);
        return TWRC_SUCCESS;
    }
    if (message == MSG_SET) {
        auto forced = setResults.find(capability->Cap);
        // A forced result in setResults is returned before the container is even looked at.
        if (forced != setResults.end() && forced->second != TWRC_SUCCESS) {
            conditionCode = TWCC_BADVALUE;
            return forced->second;
        }
        // Only a one-value container with a handle is accepted.
        if (capability->ConType != TWON_ONEVALUE || !capability->hContainer) {
            conditionCode = TWCC_BADVALUE;
            return TWRC_FAILURE;
        }
        TW_UINT32 item = 0;
        // If the container cannot be locked, the value taken is 0.
        if (auto* value = static_cast<TW_ONEVALUE*>(GlobalLock(capability->hContainer))) {
            item = value->Item;
            GlobalUnlock(capability->hContainer);
        }
        // The source takes the value as its current one.
        if (reply != capabilities.end()) {
            Bytes& bytes = reply->second.container;
            // The item width comes from the item type stored in the scripted reply, not from the
            // container that was sent.
            const std::size_t width = ItemWidth(static_cast<TW_UINT16>(Get(bytes, 0, 2)));
            switch (reply->second.conType) {
            case TWON_ONEVALUE: Put(bytes, 2, item, 4); break;
            case TWON_RANGE: Put(bytes, 18, item, 4); break;
            // CurrentIndex becomes the last index whose item equals the value. With items {100,
            // 200, 300}, setting 200 makes it 1. A value not listed, or an array reply, changes
            // nothing.
            case TWON_ENUMERATION:
                // A width of 0 stops the loop at once.
                for (TW_UINT32 i = 0; i < Get(bytes, 2, 4) && width; ++i) {
                    if (Get(bytes, 14 + i * width, width) == item) Put(bytes, 6, i, 4);
                }
                break;
            default: break;
            }
        }
        conditionCode = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    return TWRC_FAILURE;
}

TW_UINT16 FakeSourceManager::Entry(pTW_IDENTITY origin, pTW_IDENTITY, TW_UINT32, TW_UINT16 dataType,
                                   TW_UINT16 message, TW_MEMREF data) {
    switch (dataType) {
    case DAT_PARENT:
        if (message == MSG_OPENDSM) {
            // A successful open stamps the caller's identity with applicationId.
            if (openDsmResult == TWRC_SUCCESS && origin) origin->Id = applicationId;
            return openDsmResult;
        }
        return message == MSG_CLOSEDSM ? closeDsmResult : TWRC_FAILURE;
    case DAT_IDENTITY: return Identity(message, static_cast<pTW_IDENTITY>(data));
    case DAT_CAPABILITY: return Capability(message, static_cast<pTW_CAPABILITY>(data));
    case DAT_STATUS:
        // The last condition code is reported and stays set until another request changes it.
        if (statusResult == TWRC_SUCCESS)
            static_cast<TW_STATUS*>(data)->ConditionCode = conditionCode;
        return statusResult;
    case DAT_USERINTERFACE:
        if (message == MSG_ENABLEDS) return enableResult;
        if (message == MSG_ENABLEDSUIONLY) return enableUiOnlyResult;
        if (message == MSG_DISABLEDS) return disableResult;
        return TWRC_FAILURE;
    case DAT_EVENT: {
        auto* event = static_cast<TW_EVENT*>(data);
        const MSG* offered = static_cast<const MSG*>(event->pEvent);
        // Only a message posted as kSourceNoticeMessage counts as a source event. Any other
        // message gets MSG_NULL and TWRC_NOTDSEVENT.
        if (offered && offered->message == kSourceNoticeMessage) {
            event->TWMessage = static_cast<TW_UINT16>(offered->wParam);
            return static_cast<TW_UINT16>(offered->lParam);
        }
        event->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    }
    case DAT_IMAGENATIVEXFER: {
        // A transfer with nothing queued fails with TWCC_SEQERROR.
        if (transfers.empty()) {
            conditionCode = TWCC_SEQERROR;
            return TWRC_FAILURE;
        }
        const Transfer transfer = transfers.front();
        // With stuckEndTransfer the same transfer stays at the front, so every later request
        // repeats it.
        if (!stuckEndTransfer) transfers.pop_front();
        // A scripted result other than TWRC_XFERDONE uses up the transfer but hands over no image.
        if (transfer.result != TWRC_XFERDONE) return transfer.result;
        // Each transfer builds a new DIB, kept in imagesGiven, whose handle is written into the
        // caller's TW_HANDLE.
        HGLOBAL image = MakeDib(transfer.dib);
        imagesGiven.push_back(image);
        *static_cast<TW_HANDLE*>(data) = image;
        return TWRC_XFERDONE;
    }
    case DAT_PENDINGXFERS: {
        auto* pending = static_cast<TW_PENDINGXFERS*>(data);
        // RESET empties the queue and reports no pending transfers.
        if (message == MSG_RESET) {
            transfers.clear();
            pending->Count = 0;
            return TWRC_SUCCESS;
        }
        if (message != MSG_ENDXFER) return TWRC_FAILURE;
        if (stuckEndTransfer) {
            conditionCode = TWCC_SEQERROR;
            return TWRC_FAILURE;  // Count left as it was
        }
        // The count is the number of transfers still queued after the one just taken.
        pending->Count = static_cast<TW_UINT16>(transfers.size());
        return TWRC_SUCCESS;
    }
    default: return TWRC_FAILURE;
    }
}

// ---------------------------------------------------------------------------

SourceManagerDouble::SourceManagerDouble() {
    // By default every request reaches the fake unchanged.
    ON_CALL(mock, Entry)
        .WillByDefault([this](pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup,
                              TW_UINT16 dataType, TW_UINT16 message, TW_MEMREF data) {
            return fake.Entry(origin, destination, dataGroup, dataType, message, data);
        });
    installed = this;
}

SourceManagerDouble::~SourceManagerDouble() {
    if (installed == this) installed = nullptr;
}

void SourceManagerDouble::Intercept(DsmInterceptor interceptor) {
    // The new default replaces the plain forwarder. The callback passed to the interceptor
    // captures the request's arguments by reference, so it is valid only during that call.
    ON_CALL(mock, Entry)
        .WillByDefault([this, interceptor](pTW_IDENTITY origin, pTW_IDENTITY destination,
                                           TW_UINT32 dataGroup, TW_UINT16 dataType,
                                           TW_UINT16 message, TW_MEMREF data) {
            const DsmRequest request{origin, destination, dataGroup, dataType, message, data};
            return interceptor(request, [&] {
                return fake.Entry(origin, destination, dataGroup, dataType, message, data);
            });
        });
}

// Module load and unload records are left out; the order of requests is kept.
std::vector<DsmRecord> SourceManagerDouble::Calls() const {
    std::vector<DsmRecord> calls;
    for (const DsmRecord& record : records_) {
        if (record.kind == DsmRecord::Kind::Call) calls.push_back(record);
    }
    return calls;
}

std::vector<DsmRecord> SourceManagerDouble::Calls(TW_UINT16 dataType, TW_UINT16 message) const {
    std::vector<DsmRecord> calls;
    for (const DsmRecord& record : records_) {
        if (record.Is(dataType, message)) calls.push_back(record);
    }
    return calls;
}

std::vector<std::string> SourceManagerDouble::CallNames() const {
    std::vector<std::string> names;
    for (const DsmRecord& record : records_) {
        if (record.kind == DsmRecord::Kind::Call)
            names.push_back(TripleName(record.dataType, record.message));
    }
    return names;
}

// The record takes the request's bytes before the mock answers and the data record again
// afterwards, so a test can compare what was sent with what the Source Manager wrote.
TW_UINT16 SourceManagerDouble::Dispatch(pTW_IDENTITY origin, pTW_IDENTITY destination,
                                        TW_UINT32 dataGroup, TW_UINT16 dataType, TW_UINT16 message,
                                        TW_MEMREF data) {
    DsmRecord record;
    record.kind = DsmRecord::Kind::Call;
    if (origin) record.origin = BytesOf(*origin);
    if (destination) record.destination = BytesOf(*destination);
    record.dataGroup = dataGroup;
    record.dataType = dataType;
    record.message = message;
    record.data = data;
    const std::size_t size = RecordSize(dataType);
    if (data && size) record.dataSent = BytesOf(data, size);
    if (data && dataType == DAT_CAPABILITY && message == MSG_SET) {
        HGLOBAL container = static_cast<TW_CAPABILITY*>(data)->hContainer;
        // The container's size and flags are recorded along with a copy of its bytes, so tests can
        // check how the block was allocated.
        record.containerSize = container ? GlobalSize(container) : 0;
        record.containerFlags = container ? GlobalFlags(container) : 0;
        if (container) {
            if (void* bytes = GlobalLock(container)) {
                record.container = BytesOf(bytes, record.containerSize);
                GlobalUnlock(container);
            }
        }
    }
    if (data && dataType == DAT_EVENT) {
        if (const MSG* event = static_cast<const MSG*>(static_cast<TW_EVENT*>(data)->pEvent)) {
            record.event = *event;
        }
    }
    record.result = mock.Entry(origin, destination, dataGroup, dataType, message, data);
    if (data && size) record.dataReturned = BytesOf(data, size);
    // The record is appended only after the mock returns, so any request made while it answers is
    // recorded first.
    records_.push_back(std::move(record));
    return records_.back().result;
}

// Module load and unload notices become records between the requests, in the order they arrive.
void SourceManagerDouble::ModuleEvent(HMODULE module, bool loaded) {
    DsmRecord record;
    record.kind = loaded ? DsmRecord::Kind::Loaded : DsmRecord::Kind::Unloaded;
    record.module = module;
    records_.push_back(std::move(record));
}

}  // namespace pagorin::test

// The entry points that testdoubles/twain_32 looks up in this program.
extern "C" __declspec(dllexport) TW_UINT16 WINAPI
    PagorinTestDsmEntry(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup,
                        TW_UINT16 dataType, TW_UINT16 message, TW_MEMREF data) {
    using pagorin::test::installed;
    // With no double installed, every request fails and nothing is recorded.
    return installed ? installed->Dispatch(origin, destination, dataGroup, dataType, message, data)
                     : TWRC_FAILURE;
}

extern "C" __declspec(dllexport) void WINAPI PagorinTestDsmLoaded(HMODULE module, BOOL loaded) {
    using pagorin::test::installed;
    if (installed) installed->ModuleEvent(module, loaded != FALSE);
}
