// ScnSetWorkerTimeout: how long a call into a source served by the worker
// may make no progress before the driver is taken for hung. Both libraries
// export it; only the x64 one has a worker to watch.
#include "bridge/bridge.h"

namespace pagorin::bridge {
namespace {

constexpr DWORD kDefaultTimeoutMs = 60000;
constexpr DWORD kShortestTimeoutMs = 1000;

volatile LONG timeoutMs = kDefaultTimeoutMs;

}  // namespace

DWORD WorkerTimeoutMs() noexcept {
    return static_cast<DWORD>(InterlockedCompareExchange(&timeoutMs, 0, 0));
}

}  // namespace pagorin::bridge

extern "C" TW_UINT32 WINAPI ScnSetWorkerTimeout(TW_UINT32 milliseconds) {
    using namespace pagorin::bridge;
    DWORD value = static_cast<DWORD>(milliseconds);
    if (value == 0) value = kDefaultTimeoutMs;
    if (value < kShortestTimeoutMs) value = kShortestTimeoutMs;
    return static_cast<TW_UINT32>(
        InterlockedExchange(&pagorin::bridge::timeoutMs, static_cast<LONG>(value)));
}
