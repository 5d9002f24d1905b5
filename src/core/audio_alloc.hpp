// The audio library's allocation callbacks: 16-byte-aligned blocks from the
// general allocator, each block's size kept for reallocation.
#pragma once

#include <miniaudio.h>

namespace audio_alloc {
void init();  // ends the process when memory runs out
void deinit();
const ma_allocation_callbacks& callbacks();
}  // namespace audio_alloc
