// 64-bit Wyhash (final version 4 with its default secret). The values are
// only compared in memory, never stored or sent.
#pragma once

#include <cstdint>
#include <string_view>

uint64_t wyhash(uint64_t seed, std::string_view input);
