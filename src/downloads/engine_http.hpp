// Replaces the engine's own HTTP download of missing server resources with the
// download client: the engine's queue, update, stop, cancel and disconnect
// paths reach the hooks here, on its main thread.
#pragma once

#include <cstdint>

#include "core/errors.hpp"
#include "engine/callconv.hpp"

namespace engine_http {

inline bool initialized = false;
inline bool is_downloading = false;  // a map download is under way

struct MarkedResource {
    uint64_t map_name_hash;
};

// Installs every redirect; does nothing when already initialized.
Result<> init(uintptr_t hw_base);
// Forgets the marked maps; the redirects stay.
void deinit();

// Whether the current map is marked (HTTP download must not be offered again).
bool isCurrentMapMarked();

HOOK_CALL int hkCL_GetDownloadQueueSize() noexcept;
HOOK_CALL int hkCL_CanUseHTTPDownload() noexcept;
HOOK_CALL void hkCL_HTTPUpdate() noexcept;
HOOK_CALL void hkCL_MarkMapAsUsingHTTPDownload() noexcept;
HOOK_CALL void hkCL_QueueHTTPDownload(const char* path) noexcept;
HOOK_CALL void hkCL_HTTPStop_f() noexcept;
HOOK_CALL void hkCL_HTTPCancel_f() noexcept;
HOOK_CALL void hkCL_Disconnect() noexcept;

}  // namespace engine_http
