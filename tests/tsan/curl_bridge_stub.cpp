// For host ThreadSanitizer builds without a host libcurl: the download client's
// threaded tests bring their own transfer, so the bridge only has to exist.
#include "downloads/curl_bridge.hpp"

int curlBridgeInit()
{
    return 0;
}
void curlBridgeDeinit() { }
int curlBridgeDownload(const char*, const char*, const char*, const std::atomic<bool>*)
{
    return 0;
}
