/*
 * Computes a 64-bit Wyhash of a byte string under a seed. Inputs of up to 16 bytes are read as a
 * few overlapping 32-bit or single-byte loads; longer ones are folded 48 bytes at a time into
 * three lanes, then 16 at a time into one, and the last 16 bytes always feed the final mix. Every
 * fold is a full 128-bit multiply whose two halves are XORed.
 */
#include "core/wyhash.hpp"

#include <cstring>

namespace {

constexpr uint64_t kSecret[4] = {
    0xa0761d6478bd642full, 0xe7037ed1a0b428dbull, 0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull};

// memcpy reads the eight bytes from any address without breaking alignment rules.
uint64_t read64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // the host is little-endian, as the hash's reference is
}

uint64_t read32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The full 128-bit product: low half into a, high half into b. Spelled out,
// since 32-bit targets have no 128-bit integer type.
void mum(uint64_t& a, uint64_t& b)
{
    // Schoolbook multiply on 32-bit halves, with the carries gathered in mid. Check: a = b = 2^32
    // gives hh = 1 and all else 0, so a = 0 and b = 1, the product 2^64.
    uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32;
    uint64_t b_lo = b & 0xffffffffu, b_hi = b >> 32;
    uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
    uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
    a = (mid << 32) | (ll & 0xffffffffu);
    b = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

uint64_t mix(uint64_t a, uint64_t b)
{
    mum(a, b);
    return a ^ b;
}

}  // namespace

uint64_t wyhash(uint64_t seed, std::string_view text)
{
    const auto* input = reinterpret_cast<const unsigned char*>(text.data());
    const size_t len = text.size();
    uint64_t state[3];
    state[0] = seed ^ mix(seed ^ kSecret[0], kSecret[1]);
    state[1] = state[2] = state[0];
    uint64_t a = 0, b = 0;

    if (len <= 16) {
        if (len >= 4) {
            size_t end = len - 4;
            // Example: length 12 gives quarter 4 and end 8, so a takes bytes 0 and 4 and b takes 8
            // and 4; length 5 gives quarter 0, so each half repeats one word.
            size_t quarter = (len >> 3) << 2;
            a = (read32(input) << 32) | read32(input + quarter);
            b = (read32(input + end) << 32) | read32(input + end - quarter);
        } else if (len > 0) {
            // Example: length 2 reads bytes 0, 1 and 1.
            a = (uint64_t{input[0]} << 16) | (uint64_t{input[len >> 1]} << 8) | input[len - 1];
        }
    } else {
        size_t i = 0;
        if (len >= 48) {
            // The strict test leaves at least one byte after the bulk loop: length 96 runs one
            // round at 0 and leaves 48 for the loop below.
            for (; i + 48 < len; i += 48) {
                for (int k = 0; k < 3; ++k) {
                    uint64_t x = read64(input + i + 16 * k);
                    uint64_t y = read64(input + i + 16 * k + 8);
                    state[k] = mix(x ^ kSecret[k + 1], y ^ state[k]);
                }
            }
            state[0] ^= state[1] ^ state[2];
        }
        const unsigned char* rest = input + i;
        size_t rest_len = len - i;
        for (size_t j = 0; j + 16 < rest_len; j += 16)
            state[0] = mix(read64(rest + j) ^ kSecret[1], read64(rest + j + 8) ^ state[0]);
        // These 16 bytes may overlap bytes already folded: length 100 folds bytes 0 to 95, then
        // reads 84 to 99 here.
        a = read64(input + len - 16);
        b = read64(input + len - 8);
    }

    a ^= kSecret[1];
    b ^= state[0];
    mum(a, b);
    return mix(a ^ kSecret[0] ^ len, b ^ kSecret[1]);
}
