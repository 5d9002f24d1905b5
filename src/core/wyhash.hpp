// 64-bit Wyhash (final version 4). Used to remember names and addresses; the
// values are only compared in memory, never stored or sent.
#pragma once

#include <cstdint>
#include <string_view>

namespace wyhash {

uint64_t hash(uint64_t seed, std::string_view bytes);

}  // namespace wyhash
