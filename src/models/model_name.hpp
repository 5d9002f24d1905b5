// Player model names as other players send them, and the model server's
// address of a model's files. A name is untrusted input: it becomes a folder
// and a file name on disk only when it cannot reach outside its own folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"

namespace model_name {

// Longest name whose lower-case form is built for an address.
inline constexpr size_t kMaxAddressName = 32;

// Not empty, not ".", and without "/", "\", ":", ".." or a control byte (below 0x20, or 0x7F).
bool isSafe(std::string_view name);

// The model server's repository (0 to 31) that holds a lower-case name.
uint32_t calcRepoIndex(std::string_view lower_name);

// domain + "scmodels_data_" + index + "/models/player/" + lower + "/" + lower + "." + extension into
// out, without a terminator; in the address every byte of the lower-case name outside A-Z, a-z, 0-9 and
// "-._~" is written as %XX. OutOfMemory for a name over kMaxAddressName bytes, NoSpaceLeft when the
// address is longer than out_size.
Result<std::string_view> buildModelInfoUrl(
    char* out, size_t out_size, std::string_view domain, std::string_view name, std::string_view extension);

}  // namespace model_name
