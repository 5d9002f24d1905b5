// Process-wide state shared by the launcher's modules.
#pragma once

#include <cstdint>

class Io;
class Arena;
struct Config;
class DownloadClient;
struct PlayerModelDb;

namespace globals {
inline Io* io = nullptr;
inline Arena* arena = nullptr;  // the process arena, freed only at exit
inline const Config* cfg = nullptr;
// The engine's load address; non-zero from start-up step 10 on, which turns on the console copy of log lines.
inline uintptr_t hw_base = 0;
inline uintptr_t server_base = 0;
inline DownloadClient* download_client = nullptr;
inline PlayerModelDb* model_db = nullptr;
}  // namespace globals
