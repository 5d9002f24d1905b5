// A plain function interface over one process-wide libcurl easy handle:
// set up, fetch one URL into one file, tear down. Results are libcurl's
// CURLcode values (0 success, 2 no handle, 23 the file cannot be written,
// 22 an HTTP error status, 42 aborted, ...).
#pragma once

#include <atomic>

// Transfers slower than this for that long end, so a stalled server cannot hold the worker (and a reset) for ever.
inline constexpr long kConnectTimeoutSeconds = 15;
inline constexpr long kLowSpeedLimitBytesPerSecond = 1;
inline constexpr long kLowSpeedTimeSeconds = 15;
inline constexpr long kMaxRedirects = 5;

int curlBridgeInit();
// Creates out_dir_path with its missing parents, then fetches url into out_full_path. The body goes to a
// temporary file beside the target that replaces the target only on success. A set abort flag ends the
// transfer in hand with 42.
int curlBridgeDownload(
    const char* url, const char* out_dir_path, const char* out_full_path, const std::atomic<bool>* abort = nullptr);
void curlBridgeDeinit();
