// The word sound cache: the client library's lookup of a word's sound file
// answered from a set of the sound folders' files, listed only on a miss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"
#include "engine/callconv.hpp"

namespace sound {

// Searched in this order: every extension of the first folder before the next folder.
inline constexpr std::string_view GAME_DIRECTORIES[] = {"svencoop", "svencoop_addon", "svencoop_downloads"};
inline constexpr std::string_view POSSIBLE_EXTENSIONS[] = {
    ".wav", ".fsb", ".flac", ".ogg", ".oga", ".mp3", ".mp2", ".wma", ".aac"};

// Longest file name that is lower-cased; longer ones are used as they are.
inline constexpr size_t kMaxLoweredName = 64;

extern bool initialized;

Result<> init(uintptr_t client_base);
void deinit();

// Stands in for CClient_SoundEngine::findWordAudioFile at the client library's call site(s).
// True when found, with the extension (dot included, NUL-terminated, cut to ext_len - 1 bytes) in ext.
VFUNC_HOOK bool hk_findWordAudioFile(
    void* self, const char* sound_dir, const char* file_name, char* ext, uint32_t ext_len) noexcept;

// Lower-cases 1 to kMaxLoweredName bytes of name into out (kMaxLoweredName + 1 bytes, NUL written);
// a longer name comes back unchanged, without a copy.
std::string_view lowerName(std::string_view name, char* out);

}  // namespace sound
