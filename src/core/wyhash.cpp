#include "core/wyhash.hpp"

#include <cstring>

namespace wyhash {

namespace {

constexpr uint64_t kSecret[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull, 0x8ebc6af09c88c6e3ull,
                                 0x589965cc75374cc3ull};

// The full 128-bit product of a and b: low half into a, high half into b.
// Spelled out in 32-bit pieces, since the 32-bit targets have no 128-bit type.
void mum(uint64_t& a, uint64_t& b)
{
    uint64_t a_lo = static_cast<uint32_t>(a), a_hi = a >> 32;
    uint64_t b_lo = static_cast<uint32_t>(b), b_hi = b >> 32;
    uint64_t lo_lo = a_lo * b_lo;
    uint64_t hi_lo = a_hi * b_lo;
    uint64_t lo_hi = a_lo * b_hi;
    uint64_t hi_hi = a_hi * b_hi;
    uint64_t cross = (lo_lo >> 32) + static_cast<uint32_t>(hi_lo) + lo_hi;
    uint64_t low = (cross << 32) | static_cast<uint32_t>(lo_lo);
    uint64_t high = hi_hi + (hi_lo >> 32) + (cross >> 32);
    a = low;
    b = high;
}

uint64_t mix(uint64_t a, uint64_t b)
{
    mum(a, b);
    return a ^ b;
}

uint64_t read64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint64_t read32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

uint64_t hash(uint64_t seed, std::string_view bytes)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t len = bytes.size();
    uint64_t state[3];
    state[0] = seed ^ mix(seed ^ kSecret[0], kSecret[1]);
    state[1] = state[0];
    state[2] = state[0];
    uint64_t a = 0, b = 0;

    if (len <= 16) {
        if (len >= 4) {
            size_t end = len - 4;
            size_t quarter = (len >> 3) << 2;
            a = (read32(in) << 32) | read32(in + quarter);
            b = (read32(in + end) << 32) | read32(in + end - quarter);
        } else if (len > 0) {
            a = (uint64_t{in[0]} << 16) | (uint64_t{in[len >> 1]} << 8) | in[len - 1];
        }
    } else {
        size_t i = 0;
        if (len >= 48) {
            for (; i + 48 < len; i += 48) {
                for (int k = 0; k < 3; ++k) {
                    uint64_t x = read64(in + i + 16 * k);
                    uint64_t y = read64(in + i + 16 * k + 8);
                    state[k] = mix(x ^ kSecret[k + 1], y ^ state[k]);
                }
            }
            state[0] ^= state[1] ^ state[2];
        }
        const unsigned char* rest = in + i;
        size_t rest_len = len - i;
        for (size_t j = 0; j + 16 < rest_len; j += 16)
            state[0] = mix(read64(rest + j) ^ kSecret[1], read64(rest + j + 8) ^ state[0]);
        a = read64(in + len - 16);
        b = read64(in + len - 8);
    }

    a ^= kSecret[1];
    b ^= state[0];
    mum(a, b);
    return mix(a ^ kSecret[0] ^ len, b ^ kSecret[1]);
}

}  // namespace wyhash
